// libtiff over bytes held in memory: a TIFF opened for reading from a
// buffer, its errors kept as text for the caller's message and never sent
// to stderr. Shared by the image files of images_to_pdf and the CCITT fax
// decoder of redaction.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tiffio.h>

namespace kavro_desktop_lib::pdf::tiff_memory {

struct MemoryFile {
  std::string_view bytes;
  uint64_t pos = 0;
  std::string error;  // libtiff's last error text
  int warnings = 0;   // how many warnings libtiff gave (damaged data, mostly)
};

struct TiffCloser {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffCloser>;

// Opens `file` (which must outlive the handle) for reading; null when
// libtiff cannot read its header (file.error says why). No one buffer may
// pass `max_alloc` bytes, whatever a damaged header asks for.
TiffHandle open(MemoryFile& file, uint64_t max_alloc = 512ull << 20);

}  // namespace kavro_desktop_lib::pdf::tiff_memory
