// Stands in for the page's generated file table until the page build is wired
// in: one small entry document, compressed at first use like the real table.
#include <zlib.h>

#include <mutex>
#include <string>

#include "src/embedded_assets.h"

namespace kavro_desktop_lib::assets {

namespace {

const char kIndex[] =
    "<!doctype html>\n<html lang=\"en\"><head><meta charset=\"UTF-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\"><title>Kavro</title></head>"
    "<body style=\"margin:0;font:16px sans-serif;background:#1e1f24;color:#e8e8ea\">"
    "<div id=\"root\" style=\"padding:48px\">Kavro</div></body></html>\n";

const EmbeddedAsset* table() {
  static std::string gz;
  static EmbeddedAsset asset;
  static std::once_flag once;
  std::call_once(once, [] {
    uLongf n = compressBound(sizeof kIndex) + 64;
    gz.resize(n);
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(kIndex));
    zs.avail_in = sizeof kIndex - 1;
    zs.next_out = reinterpret_cast<Bytef*>(gz.data());
    zs.avail_out = static_cast<uInt>(gz.size());
    deflate(&zs, Z_FINISH);
    gz.resize(zs.total_out);
    deflateEnd(&zs);
    asset = {"index.html", "text/html; charset=utf-8", reinterpret_cast<const unsigned char*>(gz.data()), gz.size(),
             sizeof kIndex - 1};
  });
  return &asset;
}

}  // namespace

const EmbeddedAsset* find(std::string_view path) { return path == "index.html" ? table() : nullptr; }

const EmbeddedAsset* all(size_t* count) {
  *count = 1;
  return table();
}

}  // namespace kavro_desktop_lib::assets
