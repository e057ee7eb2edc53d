// The PNG writer of engine/png.h: rows filtered here, deflated by libdeflate
// (by zlib for the largest pictures), chunks written here.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/png.h"

namespace kavro_pdf_engine::png {

namespace {

struct CompressorFree {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// Compressors are kept for reuse, one list per level, since allocating one
// costs more than a small page: a call borrows one (or makes one) and gives
// it back.
class CompressorLease {
 public:
  explicit CompressorLease(int level) : level_(level) {
    std::lock_guard lock(mutex_);
    auto& idle = idle_[level_];
    if (!idle.empty()) {
      c_ = std::move(idle.back());
      idle.pop_back();
    }
    if (!c_) c_.reset(libdeflate_alloc_compressor(level_));
  }
  ~CompressorLease() {
    if (!c_) return;
    std::lock_guard lock(mutex_);
    idle_[level_].push_back(std::move(c_));
  }
  CompressorLease(const CompressorLease&) = delete;
  CompressorLease& operator=(const CompressorLease&) = delete;
  libdeflate_compressor* get() const { return c_.get(); }

 private:
  static inline std::mutex mutex_;
  static inline std::map<int, std::vector<Compressor>> idle_;
  const int level_;
  Compressor c_;
};

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A chunk: length, type, data, CRC-32 of type and data (the zlib CRC).
void put_chunk(std::string& out, const char type[4], const uint8_t* data, size_t size) {
  put_u32(out, static_cast<uint32_t>(size));
  const size_t at = out.size();
  out.append(type, 4);
  if (size) out.append(reinterpret_cast<const char*>(data), size);
  put_u32(out, libdeflate_crc32(0, out.data() + at, size + 4));
}

inline uint8_t paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Residues of one row under filter `type` (0 None .. 4 Paeth); `prior` is
// the row above (zeros for the first), `bpp` bytes per pixel.
void filter_row(int type, const uint8_t* row, const uint8_t* prior, size_t n, size_t bpp, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
    int predicted = 0;
    switch (type) {
      case 1: predicted = a; break;
      case 2: predicted = b; break;
      case 3: predicted = (a + b) / 2; break;
      case 4: predicted = paeth(a, b, c); break;
      default: break;
    }
    out[i] = static_cast<uint8_t>(row[i] - predicted);
  }
}

// The usual choice: the filter whose residues, read as signed bytes, have
// the smallest sum of magnitudes.
uint64_t residue_cost(const uint8_t* r, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(std::abs(static_cast<int8_t>(r[i])));
  return sum;
}

// Deflate level and filters of one form: Up on every row (the viewer's
// renders), or for colour rows the filter that leaves the smallest sum of
// residues (files).
struct Form {
  int level;
  bool choose_colour_filter;
};

// A picture's filtered rows up to this size are deflated in one call by
// libdeflate, which needs them all at once and room for as much output;
// larger ones (a page near the largest render size) are deflated row by row
// by zlib, which holds only its output.
constexpr size_t kOneCallBytes = 64u << 20;

// The row of the picture at `src` as `bpp` bytes per pixel: grey keeps R,
// RGB drops the alpha.
void take_row(const uint8_t* src, uint32_t width, size_t bpp, uint8_t* row) {
  if (bpp == 4) {
    std::memcpy(row, src, size_t(width) * 4);
  } else if (bpp == 1) {
    for (uint32_t x = 0; x < width; ++x) row[x] = src[4 * x];
  } else {
    for (uint32_t x = 0; x < width; ++x) {
      row[3 * x] = src[4 * x];
      row[3 * x + 1] = src[4 * x + 1];
      row[3 * x + 2] = src[4 * x + 2];
    }
  }
}

// Hands each row, filtered (its filter type first), to `put`.
template <class Put>
bool filter_rows(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride, size_t bpp, Form form,
                 Put&& put) {
  const size_t row_bytes = bpp * width;
  std::unique_ptr<uint8_t[]> rows(new (std::nothrow) uint8_t[row_bytes * 2 + (row_bytes + 1) * 6]);
  if (!rows) return false;
  uint8_t* current = rows.get();
  uint8_t* prior = current + row_bytes;
  uint8_t* trial = prior + row_bytes;  // six filtered rows: Up, then the five types to choose from
  std::fill(prior, prior + row_bytes, 0);
  // Grey pages are text: Up alone compresses them as well as the best
  // choice per row, at a fifth of the cost.
  const bool choose = form.choose_colour_filter && bpp != 1;
  for (uint32_t y = 0; y < height; ++y) {
    take_row(rgba + static_cast<size_t>(y) * stride, width, bpp, current);
    uint8_t* best = trial;
    if (!choose) {
      best[0] = 2;
      for (size_t i = 0; i < row_bytes; ++i) best[1 + i] = static_cast<uint8_t>(current[i] - prior[i]);
    } else {
      uint64_t best_cost = UINT64_MAX;
      for (int type = 0; type < 5; ++type) {
        uint8_t* out = trial + (type + 1) * (row_bytes + 1);
        out[0] = static_cast<uint8_t>(type);
        filter_row(type, current, prior, row_bytes, bpp, out + 1);
        const uint64_t cost = residue_cost(out + 1, row_bytes);
        if (cost < best_cost) best_cost = cost, best = out;
      }
    }
    if (!put(best, row_bytes + 1)) return false;
    std::swap(current, prior);
  }
  return true;
}

// The zlib stream of the filtered rows, in one libdeflate call.
std::optional<std::string> deflate_in_one_call(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride,
                                               size_t bpp, Form form) {
  const CompressorLease lease(form.level);
  libdeflate_compressor* c = lease.get();
  if (!c) return std::nullopt;
  const size_t raw_size = (bpp * width + 1) * height;
  std::unique_ptr<uint8_t[]> raw(new (std::nothrow) uint8_t[raw_size]);
  if (!raw) return std::nullopt;
  size_t filled = 0;
  if (!filter_rows(rgba, width, height, stride, bpp, form, [&](const uint8_t* row, size_t n) {
        std::memcpy(raw.get() + filled, row, n);
        filled += n;
        return true;
      }))
    return std::nullopt;
  std::string idat(libdeflate_zlib_compress_bound(c, raw_size), '\0');
  const size_t packed = libdeflate_zlib_compress(c, raw.get(), raw_size, idat.data(), idat.size());
  if (packed == 0) return std::nullopt;
  idat.resize(packed);
  return idat;
}

// The same stream deflated by zlib as the rows come.
std::optional<std::string> deflate_row_by_row(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride,
                                              size_t bpp, Form form) {
  z_stream z{};
  if (deflateInit(&z, form.level) != Z_OK) return std::nullopt;
  std::string idat;
  char chunk[1 << 16];
  // Runs deflate until it has taken all its input (and, when finishing,
  // written the stream's end), keeping what it writes.
  auto pump = [&](int flush) {
    int rc;
    do {
      z.next_out = reinterpret_cast<Bytef*>(chunk);
      z.avail_out = sizeof chunk;
      rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR) return false;
      idat.append(chunk, sizeof chunk - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    return true;
  };
  const bool done = filter_rows(rgba, width, height, stride, bpp, form, [&](const uint8_t* row, size_t n) {
    z.next_in = const_cast<Bytef*>(row);
    z.avail_in = static_cast<uInt>(n);
    return pump(Z_NO_FLUSH);
  }) && pump(Z_FINISH);
  deflateEnd(&z);
  if (!done) return std::nullopt;
  return idat;
}

Expected<std::string, EncodeError> encode(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride,
                                          size_t bpp, Form form) {
  if (width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF)
    return EncodeError{"invalid PNG size " + std::to_string(width) + "x" + std::to_string(height)};
  const size_t raw_size = (bpp * width + 1) * height;
  auto idat = raw_size <= kOneCallBytes ? deflate_in_one_call(rgba, width, height, stride, bpp, form)
                                        : deflate_row_by_row(rgba, width, height, stride, bpp, form);
  if (!idat) return EncodeError{"PNG compression failed"};

  std::string out;
  out.reserve(idat->size() + 64);
  out.append("\x89PNG\r\n\x1a\n", 8);
  std::array<uint8_t, 13> ihdr{};
  for (int k = 0; k < 4; ++k) {
    ihdr[k] = static_cast<uint8_t>(width >> (24 - 8 * k));
    ihdr[4 + k] = static_cast<uint8_t>(height >> (24 - 8 * k));
  }
  ihdr[8] = 8;                     // bits per sample
  ihdr[9] = bpp == 1 ? 0 : bpp == 3 ? 2 : 6;  // grey, RGB or RGBA
  put_chunk(out, "IHDR", ihdr.data(), ihdr.size());
  put_chunk(out, "IDAT", reinterpret_cast<const uint8_t*>(idat->data()), idat->size());
  put_chunk(out, "IEND", nullptr, 0);
  return out;
}

constexpr Form kViewForm{kViewLevel, false};
constexpr Form kFileForm{kFileLevel, true};

}  // namespace

Expected<std::string, EncodeError> encode_rgba(const uint8_t* rgba, uint32_t width, uint32_t height, size_t stride) {
  return encode(rgba, width, height, stride, 4, kViewForm);
}

Expected<std::string, EncodeError> encode_rgba_compact(const uint8_t* rgba, uint32_t width, uint32_t height,
                                                       size_t stride) {
  return encode(rgba, width, height, stride, bytes_per_pixel(rgba, width, height, stride), kViewForm);
}

Expected<std::string, EncodeError> encode_rgba_file(const uint8_t* rgba, uint32_t width, uint32_t height,
                                                    size_t stride) {
  return encode(rgba, width, height, stride, bytes_per_pixel(rgba, width, height, stride), kFileForm);
}

}  // namespace kavro_pdf_engine::png
