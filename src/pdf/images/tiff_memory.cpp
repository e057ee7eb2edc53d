/*
 * Gives libtiff a set of file callbacks that work on a MemoryFile in place of a file on disk. open
 * passes the same MemoryFile as client handle and as the handlers' user data, so reads and seeks
 * move its pos while the error text and the warning count collect in it. Writing answers 0 bytes
 * and closing does nothing: the buffer stays the caller's.
 */
#include "src/pdf/images/tiff_memory.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace kavro_desktop_lib::pdf::tiff_memory {

namespace {

tmsize_t tiff_read(thandle_t h, void* buf, tmsize_t n) {
  auto* f = static_cast<MemoryFile*>(h);
  // A seek may leave pos past the end. Answering 0 here also keeps the subtraction below from
  // wrapping. With 10 bytes, pos 8 and n 4, the copy is cut to 2.
  if (n <= 0 || f->pos >= f->bytes.size()) return 0;
  size_t k = std::min<uint64_t>(static_cast<uint64_t>(n), f->bytes.size() - f->pos);
  std::memcpy(buf, f->bytes.data() + f->pos, k);
  f->pos += k;
  return static_cast<tmsize_t>(k);
}
tmsize_t tiff_write(thandle_t, void*, tmsize_t) { return 0; }
toff_t tiff_seek(thandle_t h, toff_t off, int whence) {
  auto* f = static_cast<MemoryFile*>(h);
  // A negative offset arrives as its two's complement: unsigned wrap-around
  // gives the intended position.
  if (whence == SEEK_SET) f->pos = off;
  else if (whence == SEEK_CUR) f->pos += off;
  else if (whence == SEEK_END) f->pos = f->bytes.size() + off;
  return f->pos;
}
int tiff_close(thandle_t) { return 0; }
toff_t tiff_size(thandle_t h) { return static_cast<MemoryFile*>(h)->bytes.size(); }
int tiff_map(thandle_t h, void** base, toff_t* size) {
  auto* f = static_cast<MemoryFile*>(h);
  *base = const_cast<char*>(f->bytes.data());
  *size = f->bytes.size();
  return 1;
}
void tiff_unmap(thandle_t, void*, toff_t) {}
int tiff_error(TIFF*, void* user, const char*, const char* fmt, va_list ap) {
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, ap);
  static_cast<MemoryFile*>(user)->error = text;
  return 1;  // handled: nothing reaches the global handler (stderr)
}
int tiff_warning(TIFF*, void* user, const char*, const char*, va_list) {
  ++static_cast<MemoryFile*>(user)->warnings;
  return 1;
}

struct TiffOptionsFree {
  void operator()(TIFFOpenOptions* o) const { TIFFOpenOptionsFree(o); }
};

}  // namespace

TiffHandle open(MemoryFile& file, uint64_t max_alloc) {
  std::unique_ptr<TIFFOpenOptions, TiffOptionsFree> options(TIFFOpenOptionsAlloc());
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_error, &file);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_warning, &file);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), static_cast<tmsize_t>(max_alloc));
  // The "m" in the mode turns off libtiff's mapping, so data comes through tiff_read. libtiff
  // copies the options while opening, so they can be freed on return.
  return TiffHandle(TIFFClientOpenExt("image", "rm", &file, tiff_read, tiff_write, tiff_seek, tiff_close, tiff_size,
                                      tiff_map, tiff_unmap, options.get()));
}

}  // namespace kavro_desktop_lib::pdf::tiff_memory
