// Serving the embedded page: a request path becomes one of the compressed
// files linked into the executable, inflated, with the content security
// policy as a response header. The window's page scheme and the test bridge
// both answer from here.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/util/embedded_assets.h"

namespace kavro_desktop_lib::platform {

using AssetLookup = std::function<const assets::EmbeddedAsset*(std::string_view)>;

struct PageResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// `path` is the URL path ("/", "/index.html", "/assets/x.js"); a query or
// fragment must already be gone. "/" serves the entry document. A
// `service_api_origin` (tests' local services only) goes into the entry
// document as <meta name="kavro-service-api-origin">, which the page takes
// over the origin it was built with.
PageResponse serve_page_asset(std::string_view path, const std::string& entry, const std::string& csp,
                              const AssetLookup& lookup,
                              const std::optional<std::string>& service_api_origin = std::nullopt);

// The uncompressed bytes of a gzip member, if it is one and its size matches.
std::optional<std::string> gunzip(const unsigned char* data, size_t size, size_t expected_size);

}  // namespace kavro_desktop_lib::platform
