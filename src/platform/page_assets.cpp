/*
 * Turns a request path into a finished HTTP-like answer: the path picks an embedded asset, gunzip
 * inflates it, and the entry document may get one extra meta tag. Failures become plain-text 404
 * or 500 answers. The headers are set last, so only a whole page carries them.
 */
#include "src/platform/page_assets.h"

#include <zlib.h>

namespace kavro_desktop_lib::platform {

std::optional<std::string> gunzip(const unsigned char* data, size_t size, size_t expected_size) {
  z_stream zs{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper instead of its own.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return std::nullopt;
  std::string out(expected_size, '\0');
  zs.next_in = const_cast<unsigned char*>(data);
  zs.avail_in = static_cast<uInt>(size);
  zs.next_out = reinterpret_cast<unsigned char*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  int rc = inflate(&zs, Z_FINISH);
  // The buffer has exactly the expected size: a longer stream runs out of room before
  // Z_STREAM_END, a shorter one ends with a smaller total_out.
  bool whole = rc == Z_STREAM_END && zs.total_out == expected_size;
  inflateEnd(&zs);
  if (!whole) return std::nullopt;
  return out;
}

namespace {

std::string attribute_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

PageResponse serve_page_asset(std::string_view path, const std::string& entry, const std::string& csp,
                              const AssetLookup& lookup, const std::optional<std::string>& service_api_origin) {
  PageResponse r;
  // Overwrites what `r` already holds, so a failure after inflating sends none of the page.
  auto not_found = [&r](int status, const char* text) {
    r.status = status;
    r.mime_type = "text/plain; charset=utf-8";
    r.body = text;
    return r;
  };
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::string name = path.empty() ? entry : std::string(path);
  // An empty lookup function counts as an unknown file and gives 404.
  const assets::EmbeddedAsset* asset = lookup ? lookup(name) : nullptr;
  if (!asset) return not_found(404, "Not found");
  auto body = gunzip(asset->gzip_data, asset->gzip_size, asset->size);
  if (!body) return not_found(500, "Damaged page file");
  r.mime_type = std::string(asset->mime_type);
  r.body = std::move(*body);
  if (service_api_origin && name == entry) {
    // Before </head>: the page's module script runs only once the document is parsed.
    const size_t at = r.body.find("</head>");
    if (at == std::string::npos) return not_found(500, "Damaged page file");
    r.body.insert(at, "<meta name=\"kavro-service-api-origin\" content=\"" + attribute_text(*service_api_origin) + "\">");
  }
  r.headers = {{"Content-Security-Policy", csp}, {"X-Content-Type-Options", "nosniff"}, {"Cache-Control", "no-cache"}};
  return r;
}

}  // namespace kavro_desktop_lib::platform
