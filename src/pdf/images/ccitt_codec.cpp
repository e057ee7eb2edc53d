// The fax data is wrapped in a one-strip TIFF held in memory, whose tags say
// what the filter's parameters say, and read back by libtiff.
#include "src/pdf/images/ccitt_codec.h"

#include "src/pdf/images/tiff_memory.h"
#include "src/system_libraries.h"

namespace kavro_desktop_lib::syslib {

namespace {

void put_le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A little-endian TIFF of one strip: header, one directory, the data.
std::string fax_tiff(std::string_view data, const pdf::annotations::CcittParams& p) {
  struct Tag {
    uint16_t tag, type;  // 3 SHORT, 4 LONG
    uint32_t value;
  };
  const bool group4 = p.k < 0;
  const uint32_t t4_options = (p.k > 0 ? 1u : 0u) | (p.encoded_byte_align ? 4u : 0u);
  const uint16_t n = 9;
  const uint32_t strip = 8 + 2 + 12 * n + 4;
  const Tag tags[n] = {
      {256, 4, p.columns},                         // ImageWidth
      {257, 4, p.rows},                            // ImageLength
      {258, 3, 1},                                 // BitsPerSample
      {259, 3, group4 ? 4u : 3u},                  // Compression: CCITT T.6 or T.4
      {262, 3, 0},                                 // Photometric: white is zero
      {273, 4, strip},                             // StripOffsets
      {278, 4, p.rows},                            // RowsPerStrip
      {279, 4, static_cast<uint32_t>(data.size())},  // StripByteCounts
      {static_cast<uint16_t>(group4 ? 293 : 292), 4, group4 ? 0u : t4_options},  // T6Options or T4Options
  };
  std::string out("II*\0", 4);
  put_le(out, 8, 4);
  put_le(out, n, 2);
  for (const Tag& t : tags) {
    put_le(out, t.tag, 2), put_le(out, t.type, 2), put_le(out, 1, 4);
    put_le(out, t.value, 4);  // a SHORT sits in the first two bytes, little-endian
  }
  put_le(out, 0, 4);  // no further directory
  out.append(data);
  return out;
}

}  // namespace

std::optional<std::string> ccitt_decode(std::string_view data, const pdf::annotations::CcittParams& p) {
  if (p.columns == 0 || p.rows == 0 || data.size() > UINT32_MAX) return std::nullopt;
  const uint64_t row = (uint64_t(p.columns) + 7) / 8;
  if (row > pdf::annotations::kRasterDecodeLimit / p.rows) return std::nullopt;
  const std::string tiff = fax_tiff(data, p);
  pdf::tiff_memory::MemoryFile file{tiff, 0, {}, 0};
  auto tif = pdf::tiff_memory::open(file, pdf::annotations::kRasterDecodeLimit);
  if (!tif) return std::nullopt;
  std::string out(row * p.rows, '\0');
  const tmsize_t got = TIFFReadEncodedStrip(tif.get(), 0, out.data(), static_cast<tmsize_t>(out.size()));
  // Damaged or short data decodes partly, with warnings: not a picture to write back.
  if (got != static_cast<tmsize_t>(out.size()) || file.warnings > 0 || !file.error.empty()) return std::nullopt;
  // libtiff gives 1 for black; the filter gives 0 for black unless BlackIs1.
  if (!p.black_is_1)
    for (char& c : out) c = static_cast<char>(~static_cast<unsigned char>(c));
  return out;
}

}  // namespace kavro_desktop_lib::syslib
