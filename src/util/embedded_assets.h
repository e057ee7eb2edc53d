// The page's files embedded in the executable.
//
// The page's files, linked into the executable gzip-compressed. The table is
// generated at build time from frontend/dist.
#pragma once

#include <cstddef>
#include <string_view>

namespace kavro_desktop_lib::inline util::assets {

struct EmbeddedAsset {
  std::string_view path;       // "index.html", "assets/index-abc.js", ...
  std::string_view mime_type;  // "text/html; charset=utf-8", ...
  const unsigned char* gzip_data;
  size_t gzip_size;
  size_t size;  // uncompressed
};

// nullptr when there is no such file.
const EmbeddedAsset* find(std::string_view path);
// Every file, for tests and listings.
const EmbeddedAsset* all(size_t* count);

}  // namespace kavro_desktop_lib::util::assets
