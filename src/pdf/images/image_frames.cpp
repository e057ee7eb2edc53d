/*
 * Recognises a picture file by its first bytes and hands its frames, as 8-bit RGBA, to a callback.
 * image_frames chooses the reader: TIFF may give many frames and handles the skip count itself,
 * while the other formats give one. Icons are reduced to their best entry, which goes either to
 * the common decoder or to gdk-pixbuf. Readers check the announced size against the pixel limit,
 * where they can before decoding, and pass on the callback's status.
 */
#include "src/pdf/images/image_frames.h"
#include "src/system_libraries.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stb_image.h>
#include <tiffio.h>

#include "src/pdf/images/tiff_memory.h"

#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>

#define QOI_IMPLEMENTATION
#include <qoi.h>

namespace kavro_desktop_lib::pdf::convert {

namespace {

using annotations::RgbaImage;
using Take = std::function<Status(RgbaImage&&)>;

// substr shortens itself to what is there, so input shorter than the magic compares unequal
// instead of reading past the end.
bool starts_with(std::string_view b, std::string_view magic) { return b.substr(0, magic.size()) == magic; }

bool is_tiff(std::string_view b) {
  using namespace std::string_view_literals;
  // The sv literals keep the zero bytes, which a plain C string would stop at. The first two marks
  // are classic TIFF in either byte order, the last two BigTIFF.
  return starts_with(b, "II*\0"sv) || starts_with(b, "MM\0*"sv) || starts_with(b, "II+\0"sv) || starts_with(b, "MM\0+"sv);
}
bool is_exr(std::string_view b) { return starts_with(b, "\x76\x2f\x31\x01"); }
bool is_qoi(std::string_view b) { return starts_with(b, "qoif"); }
bool is_ico(std::string_view b) {
  using namespace std::string_view_literals;
  return starts_with(b, "\0\0\1\0"sv) || starts_with(b, "\0\0\2\0"sv);
}

// The caller must make sure that four bytes exist from `at`; the view's index operator does not
// check.
uint32_t be32(std::string_view b, size_t at) {
  auto u = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(b[at + i])); };
  return u(0) << 24 | u(1) << 16 | u(2) << 8 | u(3);
}

KavroError too_large(uint64_t w, uint64_t h) {
  return KavroError::pdf("immagine troppo grande (" + std::to_string(w) + "x" + std::to_string(h) + " pixel)");
}

// The product is taken in 64 bits: 65536 x 65536 gives 4294967296, where 32 bits would wrap to 0
// and pass the limit.
Status check_size(uint64_t w, uint64_t h, uint64_t max_pixels) {
  if (w * h > max_pixels) return too_large(w, h);
  if (w == 0 || h == 0) return KavroError::pdf("l'immagine non ha pixel");
  return ok_status();
}

// --- TIFF ----------------------------------------------------------------------

Status tiff_frames(std::string_view bytes, uint64_t max_pixels, const Take& take, uint32_t skip) {
  tiff_memory::MemoryFile file{bytes, 0, {}, 0};
  // A damaged header can ask for any amount; no one buffer beyond the
  // largest picture we accept.
  auto tif = tiff_memory::open(file, annotations::kRasterDecodeLimit);
  auto failed = [&](const char* fallback) {
    return KavroError::pdf("TIFF non valido: " + (file.error.empty() ? std::string(fallback) : file.error));
  };
  if (!tif) return failed("intestazione illeggibile");
  size_t frames = 0, passed = 0;
  do {
    // Reduced-resolution copies (previews) of a frame are no page of their own.
    uint32_t subfile = 0;
    // In a do-while loop, continue jumps to the condition, so TIFFReadDirectory still moves on to
    // the next directory. A directory without this tag counts as a full frame.
    if (TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &subfile) && (subfile & FILETYPE_REDUCEDIMAGE)) continue;
    // Previews do not count towards skip: with frames A, preview, B, C and skip 2, only C reaches
    // take.
    if (passed < skip) {
      ++passed;
      continue;
    }
    uint32_t w = 0, h = 0;
    TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h);
    // This comes before the buffer is sized from the header's numbers. Missing size tags leave 0,
    // which is refused here too.
    KAVRO_CHECK(check_size(w, h, max_pixels));
    RgbaImage img;
    img.width = w;
    img.height = h;
    img.rgba.resize(size_t(w) * h * 4);
    auto* raster = reinterpret_cast<uint32_t*>(img.rgba.data());
    // The last argument makes libtiff stop at the first decoding error, so a partly decoded frame
    // is not handed on.
    if (!TIFFReadRGBAImageOriented(tif.get(), w, h, raster, ORIENTATION_TOPLEFT, 1)) return failed("impossibile decodificare un fotogramma");
    // Packed ABGR words to R, G, B, A bytes, in place.
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      // The word is copied out before its four bytes are overwritten; writing bytes in order gives
      // R, G, B, A on either byte order.
      uint32_t p = raster[i];
      unsigned char* px = reinterpret_cast<unsigned char*>(raster + i);
      px[0] = TIFFGetR(p), px[1] = TIFFGetG(p), px[2] = TIFFGetB(p), px[3] = TIFFGetA(p);
    }
    KAVRO_CHECK(take(std::move(img)));
    ++frames;
  } while (TIFFReadDirectory(tif.get()));
  // With a skip count, finding nothing further is a normal end; without one, a file that yields no
  // frame is an error.
  if (frames == 0 && skip == 0) return failed("nessuna immagine nel file");
  return ok_status();
}

// --- OpenEXR ---------------------------------------------------------------------

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(std::string_view bytes) : Imf::IStream("image"), bytes_(bytes) {}
  bool read(char c[], int n) override {
    // Running out of data is reported by throwing, as OpenEXR expects of a stream; exr_frame
    // catches it and answers an error status.
    if (n < 0 || pos_ + static_cast<uint64_t>(n) > bytes_.size()) throw Iex::InputExc("fine del file inattesa");
    std::memcpy(c, bytes_.data() + pos_, static_cast<size_t>(n));
    pos_ += static_cast<uint64_t>(n);
    // The result tells whether bytes remain, not whether the read worked: a read that ends exactly
    // at the last byte succeeds and returns false.
    return pos_ < bytes_.size();
  }
  uint64_t tellg() override { return pos_; }
  void seekg(uint64_t pos) override { pos_ = pos; }

 private:
  std::string_view bytes_;
  uint64_t pos_ = 0;
};

// stb_image's HDR to 8 bits: clamp, gamma 1/2.2 for colour, linear alpha.
unsigned char to_byte(float v, bool colour) {
  // Written as a negation so that NaN gives 0 as well. A value of 0.5 becomes 186 as colour and
  // 128 as alpha; 1.0 and above become 255.
  if (!(v > 0)) return 0;
  float z = (colour ? std::pow(v, 1.0f / 2.2f) : v) * 255 + 0.5f;
  return z >= 255 ? 255 : static_cast<unsigned char>(z);
}

Status exr_frame(std::string_view bytes, uint64_t max_pixels, const Take& take) {
  RgbaImage img;
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 0);
    const Imath::Box2i dw = file.dataWindow();
    // Both corners belong to the window, hence the + 1: x from 10 to 19 is 10 pixels. The 64-bit
    // arithmetic keeps extreme corners from overflowing an int.
    const int64_t w = int64_t(dw.max.x) - dw.min.x + 1, h = int64_t(dw.max.y) - dw.min.y + 1;
    if (w <= 0 || h <= 0) return KavroError::pdf("immagine OpenEXR non valida: area dati vuota");
    KAVRO_CHECK(check_size(uint64_t(w), uint64_t(h), max_pixels));
    Imf::Array2D<Imf::Rgba> px(h, w);
    // The frame buffer is addressed by the data window's coordinates.
    Imf::Rgba* origin = &px[0][0] - (int64_t(dw.min.x) + int64_t(dw.min.y) * w);
    // Strides are counted in pixels, 1 across and w down. With w = 10 and the corner at (5, 2),
    // origin lies 25 pixels before the buffer, and 5 + 2 * 10 brings that corner back to its first
    // pixel.
    file.setFrameBuffer(origin, 1, static_cast<size_t>(w));
    file.readPixels(dw.min.y, dw.max.y);
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.rgba.resize(size_t(w) * h * 4);
    for (int64_t y = 0; y < h; ++y)
      for (int64_t x = 0; x < w; ++x) {
        const Imf::Rgba& p = px[y][x];
        unsigned char* o = reinterpret_cast<unsigned char*>(&img.rgba[(size_t(y) * w + x) * 4]);
        o[0] = to_byte(p.r, true), o[1] = to_byte(p.g, true), o[2] = to_byte(p.b, true), o[3] = to_byte(p.a, false);
      }
  } catch (const std::exception& e) {
    return KavroError::pdf(std::string("immagine OpenEXR non valida: ") + e.what());
  }
  // Called outside the try block, so that an exception from the callback is not reported as a
  // damaged OpenEXR file.
  return take(std::move(img));
}

// --- QOI ---------------------------------------------------------------------------

// Whether the chunks after the 14-byte header describe every pixel before
// the 8-byte end marker. The reference decoder fills what a truncated file
// lacks with its last colour instead of failing.
bool qoi_complete(std::string_view b, uint64_t pixels) {
  // Header and end marker take 14 + 8 = 22 bytes. Anything shorter gets an end of 0, so the first
  // pixel asked for already fails.
  const size_t end = b.size() >= 22 ? b.size() - 8 : 0;
  size_t at = 14;
  uint64_t seen = 0;
  while (seen < pixels) {
    if (at >= end) return false;
    const auto op = static_cast<unsigned char>(b[at]);
    // The two full-byte tags must be tested first: their top two bits are the same as a run's.
    if (op == 0xfe) at += 4;                      // RGB
    else if (op == 0xff) at += 5;                 // RGBA
    else if ((op & 0xc0) == 0x80) at += 2;        // LUMA
    else at += 1;                                 // INDEX, DIFF, RUN
    // A run holds its length less one in the low six bits: 0xc5 stands for 6 pixels. Other chunks
    // give one pixel each.
    seen += (op & 0xc0) == 0xc0 && op < 0xfe ? (op & 0x3f) + 1 : 1;
    if (at > end) return false;
  }
  return true;
}

Status qoi_frame(std::string_view bytes, uint64_t max_pixels, const Take& take) {
  // The size fields read next lie within the first 14 bytes, and qoi_decode takes the length as an
  // int.
  if (bytes.size() < 14 || bytes.size() > static_cast<size_t>(INT32_MAX)) return KavroError::pdf("immagine QOI non valida");
  KAVRO_CHECK(check_size(be32(bytes, 4), be32(bytes, 8), max_pixels));
  if (!qoi_complete(bytes, uint64_t(be32(bytes, 4)) * be32(bytes, 8)))
    return KavroError::pdf("immagine QOI troncata: mancano dei pixel");
  qoi_desc desc;
  // The 4 asks for RGBA whatever channel count the header names, which the copy of width * height
  // * 4 bytes below depends on.
  void* px = qoi_decode(bytes.data(), static_cast<int>(bytes.size()), &desc, 4);
  if (!px) return KavroError::pdf("immagine QOI non valida");
  RgbaImage img;
  img.width = desc.width;
  img.height = desc.height;
  img.rgba.assign(static_cast<const char*>(px), size_t(desc.width) * desc.height * 4);
  std::free(px);
  return take(std::move(img));
}

// --- Windows icons ---------------------------------------------------------------

Status common_frame(std::string_view bytes, uint64_t max_pixels, const Take& take);

uint32_t le16(std::string_view b, size_t at) {
  return static_cast<unsigned char>(b[at]) | static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8;
}
uint32_t le32(std::string_view b, size_t at) { return le16(b, at) | le16(b, at + 2) << 16; }

struct IconEntry {
  size_t record;          // where its 16-byte directory record starts
  std::string_view data;  // a PNG file or a DIB
};

// The picture of an icon file that readers show: its largest entry, the
// deepest of equal size. Nothing when the directory is damaged.
std::optional<IconEntry> best_icon_entry(std::string_view b) {
  if (b.size() < 6) return std::nullopt;
  const uint32_t count = le16(b, 4);
  std::optional<IconEntry> best;
  uint64_t best_rank = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 6 + 16 * size_t(i);
    // One damaged record rejects the whole file, even if a better entry was found before it.
    if (at + 16 > b.size()) return std::nullopt;
    const uint32_t w = static_cast<unsigned char>(b[at]), h = static_cast<unsigned char>(b[at + 1]);
    const uint32_t bpp = le16(b, at + 6), size = le32(b, at + 8), offset = le32(b, at + 12);
    // The offset is tested first, so that the subtraction cannot wrap below zero.
    if (offset > b.size() || size > b.size() - offset || size == 0) return std::nullopt;
    // Area sits above the 16 bits of depth, so depth decides only between equal areas: 32 x 32 at
    // 8 bits ranks below 32 x 32 at 32, and both below 48 x 48 at 4. Of full ties the first entry
    // stays.
    const uint64_t rank = (uint64_t(w ? w : 256) * (h ? h : 256)) << 16 | bpp;  // 0 stands for 256
    if (!best || rank > best_rank) best = IconEntry{at, b.substr(offset, size)}, best_rank = rank;
  }
  return best;
}

// An icon file holding only `entry`, for gdk-pixbuf's icon loader.
std::string single_entry_icon(std::string_view file, const IconEntry& entry) {
  // The file's first four bytes are kept, the count becomes 1, and the record's first 12 bytes are
  // copied. Its last field, the offset, is written anew as 22, since the data now follows the
  // 6-byte header and the single 16-byte record.
  std::string out(file.substr(0, 4));
  out += std::string("\1\0", 2);
  out += file.substr(entry.record, 12);
  const uint32_t offset = 6 + 16;
  for (int k = 0; k < 4; ++k) out += static_cast<char>((offset >> (8 * k)) & 0xFF);
  out += entry.data;
  return out;
}

Status dib_icon_frame(std::string_view bytes, uint64_t max_pixels, const Take& take) {
  GError* error = nullptr;
  // Releases the GError after copying its message, so each failing path should return through here
  // once an error may be set.
  auto failed = [&](const char* fallback) {
    std::string text = std::string("icona non valida: ") + (error ? error->message : fallback);
    if (error) g_error_free(error);
    return KavroError::pdf(text);
  };
  std::unique_ptr<GdkPixbufLoader, decltype(&g_object_unref)> loader(gdk_pixbuf_loader_new_with_type("ico", &error),
                                                                     g_object_unref);
  if (!loader) return failed("lettore di icone non disponibile");
  bool written = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
  // close() is required either way; its error counts only after a good write.
  bool closed = gdk_pixbuf_loader_close(loader.get(), written ? &error : nullptr);
  // The loader keeps ownership of the pixbuf, so it has to live until the pixels are copied.
  GdkPixbuf* pb = written && closed ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  if (!pb) return failed("impossibile decodificare l'icona");
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), n = gdk_pixbuf_get_n_channels(pb);
  const int stride = gdk_pixbuf_get_rowstride(pb);
  KAVRO_CHECK(check_size(uint64_t(w), uint64_t(h), max_pixels));
  if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || (n != 3 && n != 4)) return failed("formato dei pixel inatteso");
  const guchar* src = gdk_pixbuf_read_pixels(pb);
  RgbaImage img;
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.rgba.resize(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Rows are stepped by the stride, which may be larger than w * n because of padding.
      const guchar* p = src + size_t(y) * stride + size_t(x) * n;
      char* o = &img.rgba[(size_t(y) * w + x) * 4];
      o[0] = p[0], o[1] = p[1], o[2] = p[2], o[3] = n == 4 ? p[3] : 255;
    }
  return take(std::move(img));
}

// Entries that are PNG files (every 256-pixel icon) are read as PNG; the
// others, bitmaps, by gdk-pixbuf, given the chosen entry alone.
Status ico_frame(std::string_view bytes, uint64_t max_pixels, const Take& take) {
  auto entry = best_icon_entry(bytes);
  if (!entry) return KavroError::pdf("icona non valida: indice delle immagini danneggiato");
  // An embedded PNG is a complete file of its own, so it takes the same path, with the same size
  // checks, as a PNG given directly.
  if (starts_with(entry->data, "\x89PNG\r\n\x1a\n")) return common_frame(entry->data, max_pixels, take);
  const std::string one = single_entry_icon(bytes, *entry);
  return dib_icon_frame(one, max_pixels, take);
}

// --- the formats decode_image_rgba reads ---------------------------------------------

// The size a PNG's header announces, read before stb_image, which refuses
// very large ones without saying why.
std::optional<std::pair<uint32_t, uint32_t>> png_size(std::string_view b) {
  // The signature takes 8 bytes and the chunk's length and type 4 each, so width starts at 16 and
  // height at 20; 24 bytes are needed to read both.
  if (!starts_with(b, "\x89PNG\r\n\x1a\n") || b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
  return std::pair{be32(b, 16), be32(b, 20)};
}

bool is_radiance(std::string_view b) { return starts_with(b, "#?RADIANCE\n") || starts_with(b, "#?RGBE\n"); }

// Whether a Radiance picture's data reach its last scanline. stb_image reads
// past the end of a truncated file as zeros, so the missing part would come
// out black instead of failing. Layouts the check does not know are left to
// the decoder.
bool radiance_complete(std::string_view b) {
  size_t at = 0;
  for (bool blank = false; !blank;) {  // header lines, up to an empty one
    const size_t nl = b.find('\n', at);
    if (nl == std::string_view::npos) return false;
    blank = nl == at;
    at = nl + 1;
  }
  const size_t nl = b.find('\n', at);
  if (nl == std::string_view::npos) return false;
  const std::string resolution(b.substr(at, nl - at));
  at = nl + 1;
  int h = 0, w = 0;
  // Other axis orders, or a line that does not parse, are not judged here: true only means that
  // the decoder may try.
  if (std::sscanf(resolution.c_str(), "-Y %d +X %d", &h, &w) != 2 || h <= 0 || w <= 0) return true;
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  for (int y = 0; y < h; ++y) {
    const uint64_t flat_rest = uint64_t(h - y) * uint64_t(w) * 4;  // 4 bytes a pixel, no compression
    // A compressed scanline opens with 2, 2 and a width whose high byte is below 128; the form
    // exists only for widths from 8 to 32767.
    const bool rle = w >= 8 && w < 32768 && at + 4 <= b.size() && byte(at) == 2 && byte(at + 1) == 2 && !(byte(at + 2) & 0x80);
    // Once a line is not compressed, all the rest is measured as flat pixels: 6 lines left of 5
    // pixels need 6 * 5 * 4 = 120 bytes.
    if (!rle) return b.size() - std::min(at, b.size()) >= flat_rest;
    at += 4;
    for (int channel = 0; channel < 4; ++channel)
      for (int x = 0; x < w;) {
        if (at >= b.size()) return false;
        unsigned count = byte(at++);
        // Above 128 the count is a run: 131 means 3 pixels from one data byte. Up to 128 it is
        // literal: 5 means 5 pixels from 5 bytes.
        const bool run = count > 128;
        if (run) count -= 128;
        const size_t data = run ? 1 : count;
        if (count == 0 || at + data > b.size()) return false;
        at += data;
        x += static_cast<int>(count);
      }
  }
  return true;
}

Status common_frame(std::string_view bytes, uint64_t max_pixels, const Take& take) {
  if (is_radiance(bytes) && !radiance_complete(bytes))
    return KavroError::pdf("immagine HDR troncata: mancano delle righe");
  if (auto size = png_size(bytes)) {
    KAVRO_CHECK(check_size(size->first, size->second, max_pixels));
  } else {
    int w = 0, h = 0, comps = 0;
    // stb_image takes the length as an int. Where it cannot tell the size, the picture goes on to
    // the decoder and is measured afterwards.
    if (bytes.size() <= static_cast<size_t>(INT32_MAX) &&
        stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                              &comps))
      KAVRO_CHECK(check_size(uint64_t(w), uint64_t(h), max_pixels));
  }
  auto decoded = annotations::decode_image_rgba(bytes);
  if (!decoded.ok()) return std::move(decoded).error();
  // Checked again on the real result, since the header may not have been readable above.
  KAVRO_CHECK(check_size(decoded->width, decoded->height, max_pixels));
  return take(std::move(decoded).value());
}

}  // namespace

}  // namespace kavro_desktop_lib::pdf::convert

namespace kavro_desktop_lib::syslib {

Status image_frames(std::string_view bytes, uint64_t max_pixels, const pdf::convert::Take& take, uint32_t skip) {
  using namespace pdf::convert;
  // TIFF alone receives skip. For the other formats any skip passes their single picture, so the
  // answer is success without a call to take. Whatever no signature here matches falls through to
  // common_frame.
  if (is_tiff(bytes)) return tiff_frames(bytes, max_pixels, take, skip);
  // The other formats hold one picture each.
  if (skip > 0) return ok_status();
  if (is_exr(bytes)) return exr_frame(bytes, max_pixels, take);
  if (is_qoi(bytes)) return qoi_frame(bytes, max_pixels, take);
  if (is_ico(bytes)) return ico_frame(bytes, max_pixels, take);
  return common_frame(bytes, max_pixels, take);
}

}  // namespace kavro_desktop_lib::syslib
