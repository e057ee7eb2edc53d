// Pixel windows and image blanking.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/Pl_Buffer.hh>
#include <qpdf/Pl_RunLength.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "src/pdf/redaction/image_blank.h"
#include "src/pdf/images/jpeg_codec.h"
#include "src/pdf/redaction/pixel_windows.h"

using namespace kavro_desktop_lib::pdf::annotations;
using OH = QPDFObjectHandle;

namespace {

// Placements are the six numbers of a PDF matrix applied to the unit square, so x = 200u + 50 and
// y = 100v + 600: the picture covers 50 to 250 across and 600 to 700 up the page.
const Placement kImage200x100{200, 0, 0, 100, 50, 600};

// The default undoes the general-purpose filters such as Flate, so tests can compare samples
// however they are stored. JPEG data is not decoded at that level; callers pass `raw` to get the
// encoded bytes for decode_jpeg.
std::string bytes_of(OH stream, bool raw = false) {
  auto buf = raw ? stream.getRawStreamData() : stream.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
}

// Makes a zlib stream, the format /FlateDecode reads. compressBound gives room for the worst case,
// compress2 then sets `cap` to the length it really used, and the resize drops the unused tail.
std::string deflate(const std::string& s) {
  uLongf cap = compressBound(s.size());
  std::string z(cap, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &cap, reinterpret_cast<const Bytef*>(s.data()), s.size(), 6);
  z.resize(cap);
  return z;
}

// The closing ">" is the end-of-data mark of /ASCIIHexDecode, so the result can be used as a whole
// stream.
std::string hex(const std::string& s) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) out += digits[c >> 4], out += digits[c & 15];
  return out + ">";
}

std::string run_length(const std::string& s) {
  Pl_Buffer buf("rl");
  Pl_RunLength rl("rl", &buf, Pl_RunLength::a_encode);
  rl.write(reinterpret_cast<const unsigned char*>(s.data()), s.size());
  // finish() has to come before the buffer is taken: it writes out the pending run and the
  // end-of-data byte, and Pl_Buffer hands over its contents only once finished.
  rl.finish();
  auto b = buf.getBufferSharedPointer();
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// Rows of `width` grey samples, each stored as its difference from the
// sample to its left (TIFF predictor 2), or behind a PNG "None" tag byte.
std::string tiff_predicted(const std::string& s, size_t width) {
  std::string out = s;
  // Differences are taken from `s`, not from `out`, whose left neighbour has already been
  // replaced. The first sample of a row has no left neighbour and keeps its value; the arithmetic
  // wraps at a byte, as the decoder's addition does.
  for (size_t i = 0; i < s.size(); ++i)
    if (i % width) out[i] = static_cast<char>(s[i] - s[i - 1]);
  return out;
}
std::string png_rows(const std::string& s, size_t width) {
  std::string out;
  // The tag byte makes each stored row width + 1 bytes long. Tag 0 means the row follows
  // unchanged, which the decoder learns from the tag and not from the exact /Predictor number.
  for (size_t i = 0; i < s.size(); i += width) out += '\0' + s.substr(i, width);
  return out;
}

// `samples` (1 bit a pixel, rows padded to bytes, 1 for black) as the
// strip of a CCITT Group 4 or Group 3 TIFF that libtiff writes.
std::string fax_of(const std::string& samples, uint32_t w, uint32_t h, bool group4) {
  // The process id keeps test processes running side by side from writing over each other's file.
  // Calls within one process reuse the name, which works because each call removes the file before
  // it returns.
  const std::string path = (std::filesystem::temp_directory_path() / ("kavro-fax-" + std::to_string(::getpid()) + ".tif")).string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, group4 ? COMPRESSION_CCITTFAX4 : COMPRESSION_CCITTFAX3);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  // One strip holds all the rows, so strip 0 read back below is the complete fax data. With more
  // strips it would be only the top of the picture.
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  const size_t row = (w + 7) / 8;
  for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, const_cast<char*>(samples.data() + y * row), y, 0);
  TIFFClose(t);
  // The file is closed and opened again so that the strip is flushed to disk first.
  // TIFFReadRawStrip then returns the coded bytes without decoding them, which is what a
  // /CCITTFaxDecode stream holds.
  t = TIFFOpen(path.c_str(), "r");
  std::string raw(static_cast<size_t>(TIFFRawStripSize(t, 0)), '\0');
  TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  TIFFClose(t);
  std::filesystem::remove(path);
  return raw;
}

// An image stream with the given dictionary entries and data.
OH image(QPDF& q, std::string data, const std::string& extra_dict) {
  // newStream makes an indirect object, so the result has an object number to pass to
  // blank_image_xobject and can be referenced as a /SMask. Tests keep this handle and read the
  // outcome through it after the call.
  OH s = q.newStream(std::move(data));
  OH d = OH::parse("<< /Type /XObject /Subtype /Image " + extra_dict + " >>");
  for (auto& [k, v] : d.ditems()) s.getDict().replaceKey(k, v);
  return s;
}

bool is_placeholder(OH s) {
  OH d = s.getDict();
  return d.getKey("/Width").getIntValue() == 1 && d.getKey("/Height").getIntValue() == 1 &&
         d.getKey("/ColorSpace").getName() == "/DeviceGray" && !d.hasKey("/SMask") && !d.hasKey("/Filter") &&
         bytes_of(s) == std::string(1, '\0');
}

// Values run from 120 to 219 and rise by one per column, so the original is far from black and a
// cleared pixel cannot be mistaken for it. They repeat after 100 columns; the slope between the
// jumps is gentle enough for JPEG to keep closely.
RasterImage gradient(uint32_t w, uint32_t h, int comps) {
  RasterImage img{w, h, comps, std::string(size_t(w) * h * comps, '\0')};
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int c = 0; c < comps; ++c) img.pixels[(size_t(y) * w + x) * comps + c] = char(120 + (x + c * 7) % 100);
  return img;
}

}  // namespace

// Windows are half open and count rows from the top. In the first case the rectangle grows to
// 99.5..200.5 by 619.5..680.5; columns are 49.5 / 200 * 300 = 74.25 and 225.75, rounded outwards
// to 74 and 226, and rows 29.25 and 120.75 become 29 and 121.
TEST(SampleWindows, MapsRectanglesToPixels) {
  struct Case {
    Placement m;
    uint32_t w, h;
    Rectangle r;
    std::vector<SampleWindow> want;
  } cases[] = {
      {kImage200x100, 300, 150, {100, 620, 200, 680}, {{74, 29, 226, 121}}},
      {kImage200x100, 300, 150, {200, 680, 100, 620}, {{74, 29, 226, 121}}},  // corner order
      {kImage200x100, 300, 150, {0, 0, 49.7f, 900}, {{0, 0, 1, 150}}},         // grown by half a point
      {kImage200x100, 300, 150, {0, 0, 49.4f, 900}, {}},
      {kImage200x100, 300, 150, {0, 0, 1000, 1000}, {{0, 0, 300, 150}}},
      {kImage200x100, 0, 150, {0, 0, 1000, 1000}, {}},
      {{100, 100, 100, 100, 50, 600}, 30, 20, {100, 650, 120, 660}, {{0, 0, 30, 20}}},  // flat
      {{100, 100, 100, 100, 50, 600}, 30, 20, {300, 650, 320, 660}, {}},
      {{0, 0, 0, 100, 50, 600}, 30, 20, {0, 0, 1000, 1000}, {}},  // zero width
      {{0, 100, -200, 0, 250, 600}, 300, 150, {50, 600, 250, 650}, {{0, 0, 152, 150}}},  // turned a quarter
  };
  for (const auto& c : cases) EXPECT_EQ(sample_windows(c.m, c.w, c.h, {c.r}), c.want) << c.r.left << "," << c.r.bottom;
}

// Under a turned or skewed placement the windows hold the pixels whose
// footprint meets the rectangle and no others, never the upright rectangle
// around it in the image's frame.
TEST(SampleWindows, FollowTheFootprintAtAnyAngle) {
  // The picture is centred on (300, 370) and the rectangle on (290, 370), so they overlap at every
  // angle tried. Being off centre, the rectangle also exposes a turn taken in the wrong direction.
  const Rectangle r{250, 350, 330, 390};
  struct Case {
    double degrees, skew;
  } cases[] = {{0, 0}, {1, 0}, {5, 0}, {30, 0}, {45, 0}, {90, 0}, {-60, 0}, {180, 0}, {20, 0.4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.degrees) + " skew " + std::to_string(c.skew));
    const double t = c.degrees * M_PI / 180, side = 200;
    // u runs along (cos, sin), v along the turned, skewed up direction.
    const double ax = std::cos(t) * side, ay = std::sin(t) * side;
    // The skew adds a share of the u direction to the up direction. At 0 degrees and skew 0.4, for
    // instance, the v axis would be (80, 200) instead of (0, 200).
    const double cx = (-std::sin(t) + c.skew * std::cos(t)) * side, cy = (std::cos(t) + c.skew * std::sin(t)) * side;
    const Placement m{float(ax), float(ay), float(cx), float(cy), float(300 - (ax + cx) / 2), float(370 - (ay + cy) / 2)};
    const uint32_t n = 100;
    // The windows are painted into one map of pixels, so it does not matter how many windows
    // describe the footprint or whether they overlap.
    std::vector<bool> in_window(n * n, false);
    for (const auto& w : sample_windows(m, n, n, {r}))
      for (uint32_t y = w.y0; y < w.y1; ++y)
        for (uint32_t x = w.x0; x < w.x1; ++x) in_window[y * n + x] = true;
    // The pixel's corners on the page; it meets the (grown) rectangle when
    // its footprint and the rectangle overlap (separating axes of both).
    int wrong = 0, covered = 0;
    for (uint32_t y = 0; y < n; ++y)
      for (uint32_t x = 0; x < n; ++x) {
        double px[4], py[4];
        const double us[4] = {x / 100.0, (x + 1) / 100.0, (x + 1) / 100.0, x / 100.0};
        // v runs up the page while rows run down, hence 1 - y / 100. The corners go round the
        // pixel: top left, top right, bottom right, bottom left, the order the edge test below
        // relies on.
        const double vs[4] = {1 - y / 100.0, 1 - y / 100.0, 1 - (y + 1) / 100.0, 1 - (y + 1) / 100.0};
        // The corners are computed from the fields of `m`, which were rounded to float, so this
        // check and sample_windows start from the same numbers.
        for (int k = 0; k < 4; ++k) px[k] = m.a * us[k] + m.c * vs[k] + m.e, py[k] = m.b * us[k] + m.d * vs[k] + m.f;
        // The same half point that sample_windows adds on each side; without it the pixels along
        // the border would count as wrong.
        const double l = r.left - 0.5, rt = r.right + 0.5, b = r.bottom - 0.5, tp = r.top + 0.5;
        // First pair of separating axes, the page's own x and y: the shapes are apart if the
        // pixel's bounding box lies beside the rectangle. A shared edge counts as apart.
        bool apart = *std::max_element(px, px + 4) <= l || *std::min_element(px, px + 4) >= rt ||
                     *std::max_element(py, py + 4) <= b || *std::min_element(py, py + 4) >= tp;
        // Second pair: both shapes are projected on the normal of a pixel edge, and a gap between
        // the projections separates them. Two edges are enough because the footprint is a
        // parallelogram, whose opposite edges are parallel.
        for (int e = 0; e < 2 && !apart; ++e) {
          // The footprint's edge normals.
          const double nx = -(py[e + 1] - py[e]), ny = px[e + 1] - px[e];
          double lo = INFINITY, hi = -INFINITY;
          for (int k = 0; k < 4; ++k) lo = std::min(lo, nx * px[k] + ny * py[k]), hi = std::max(hi, nx * px[k] + ny * py[k]);
          double rlo = INFINITY, rhi = -INFINITY;
          for (double qx : {l, rt})
            for (double qy : {b, tp}) rlo = std::min(rlo, nx * qx + ny * qy), rhi = std::max(rhi, nx * qx + ny * qy);
          // The normals are not scaled to unit length, so the projections are not in points. The
          // small allowance makes shapes that just touch count as apart in spite of rounding.
          apart = hi <= rlo + 1e-6 || rhi <= lo + 1e-6;
        }
        covered += in_window[y * n + x];
        // A pixel is right when exactly one of the two flags is set: in a window, or apart from
        // the rectangle. Equal flags mean either a pixel cleared needlessly or one missed.
        wrong += in_window[y * n + x] == apart;
      }
    EXPECT_LE(wrong, 2) << "pixels whose footprint and window disagree (rounding at a touching corner)";
    EXPECT_GT(covered, 0);
  }
}

// blank_raw is given the size and placement directly and has to find the number of components from
// the data length. Here each case uses one point per pixel, so rectangle coordinates read as
// columns, and as rows counted from the bottom.
TEST(BlankRaw, ZeroesWindowsByLayout) {
  QPDF q;
  q.emptyPDF();
  // 10x10 RGB, Flate: only k = 3 fits, the window is cleared exactly.
  std::string rgb(300, '\x7f');
  OH img = image(q, deflate(rgb), "/Width 10 /Height 10 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /FlateDecode");
  Placement m{10, 0, 0, 10, 0, 0};
  EXPECT_EQ(blank_raw(img, 10, 10, m, {{2.5f, 2.5f, 4.5f, 4.5f}}), BlankOutcome::Blanked);
  std::string out = bytes_of(img);
  ASSERT_EQ(out.size(), 300u);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) {
      // The rectangle grows to 2..5 both ways. Columns are 2 to 4; rows are counted from the top,
      // so 10 - 5 = 5 up to 10 - 2 = 8.
      bool inside = x >= 2 && x < 5 && y >= 5 && y < 8;
      EXPECT_EQ(out[(y * 10 + x) * 3], inside ? 0 : 0x7f) << x << "," << y;
    }
  EXPECT_FALSE(img.getDict().hasKey("/DecodeParms"));

  // 1-bit, 3 pixels wide: one byte a row for k = 1 and k = 2 -> ambiguous, whole rows.
  OH amb = image(q, std::string(4, '\xff'), "/Width 3 /Height 4 /BitsPerComponent 1");
  // The rectangle grows to 0.1..1.4 across and above 3.1, which is columns 0 and 1 of the top row.
  // Clearing just those bits for one component would give 0x3f; since two components would fit as
  // well, the full byte goes.
  EXPECT_EQ(blank_raw(amb, 3, 4, {3, 0, 0, 4, 0, 0}, {{0.6f, 3.6f, 0.9f, 3.9f}}), BlankOutcome::Blanked);
  // The length is passed because the string begins with a zero byte and would otherwise end there.
  EXPECT_EQ(bytes_of(amb), std::string("\0\xff\xff\xff", 4));

  // 1-bit image mask, 20 wide (3-byte rows); columns 5..11 lose their bits
  // and no others: the bytes they share with columns 0..4 and 12..15 keep those.
  OH mask = image(q, std::string(6, '\xff'), "/Width 20 /Height 2 /ImageMask true");
  // Grown, the rectangle spans 5.1..11.9 across and 0.1..1.9 up, so both rows lose the same bits.
  // The last four bits of each row are padding and stay set.
  EXPECT_EQ(blank_raw(mask, 20, 2, {20, 0, 0, 2, 0, 0}, {{5.6f, 0.6f, 11.4f, 1.4f}}), BlankOutcome::Blanked);
  EXPECT_EQ(bytes_of(mask), std::string("\xf8\x0f\xff\xf8\x0f\xff", 6));
  // 2-bit samples, 10 wide (3-byte rows): columns 3..8 go, 0..2 and 9 stay.
  OH two = image(q, std::string(3, '\xff'), "/Width 10 /Height 1 /BitsPerComponent 2 /ColorSpace /DeviceGray");
  // 3.1..8.9 after growing. The first byte keeps six bits for columns 0 to 2, the second goes
  // entirely, and the third loses the two bits of column 8 but keeps column 9 and the padding.
  EXPECT_EQ(blank_raw(two, 10, 1, {10, 0, 0, 1, 0, 0}, {{3.6f, 0, 8.4f, 1}}), BlankOutcome::Blanked);
  EXPECT_EQ(bytes_of(two), std::string("\xfc\x00\x3f", 3));

  // 16-bit RGB handled (p = 48); 12-bit becomes the placeholder.
  OH deep = image(q, std::string(2 * 2 * 6, '\x11'), "/Width 2 /Height 2 /BitsPerComponent 16");
  // 24 bytes over two rows of two pixels make 6 bytes a pixel, so three 16-bit components are
  // found without a /ColorSpace. The window is the right pixel of the top row, bytes 6 to 11.
  EXPECT_EQ(blank_raw(deep, 2, 2, {2, 0, 0, 2, 0, 0}, {{1.6f, 1.6f, 1.9f, 1.9f}}), BlankOutcome::Blanked);
  EXPECT_EQ(bytes_of(deep), std::string(6, '\x11') + std::string(6, '\0') + std::string(12, '\x11'));
  // Six bytes fit one 12-bit component exactly (two pixels are 3 bytes a row), so it is the depth
  // that leads to the placeholder and not a mismatched length.
  OH odd = image(q, std::string(6, '\x11'), "/Width 2 /Height 2 /BitsPerComponent 12");
  EXPECT_EQ(blank_raw(odd, 2, 2, {2, 0, 0, 2, 0, 0}, {{0, 0, 2, 2}}), BlankOutcome::Replaced);
  EXPECT_TRUE(is_placeholder(odd));

  // No window: nothing changes.
  OH far = image(q, std::string(4, '\x22'), "/Width 2 /Height 2");
  EXPECT_EQ(blank_raw(far, 2, 2, {2, 0, 0, 2, 0, 0}, {{10, 10, 20, 20}}), BlankOutcome::Untouched);
  EXPECT_EQ(bytes_of(far), std::string(4, '\x22'));
}

// When the content cannot be decoded, the samples under the box cannot be singled out, so the
// entire picture has to go. The cases cover broken data, unknown or malformed filters, missing or
// zero sizes, and a length that matches no layout.
TEST(BlankImage, UnreadableImagesBecomePlaceholders) {
  QPDF q;
  q.emptyPDF();
  const std::vector<Rectangle> all{{0, 0, 1000, 1000}};
  struct Case {
    const char* dict;
    std::string data;
  } cases[] = {
      {"/Width 2 /Height 2 /Filter /JPXDecode", "xx"},
      {"/Width 2 /Height 2 /Filter /CCITTFaxDecode", "xx"},
      {"/Width 2 /Height 2 /Filter /DCTDecode", "not a jpeg"},
      {"/Width 2 /Height 2 /Filter [/FlateDecode /DCTDecode]", "xx"},
      {"/Width 2 /Height 2 /Filter [/DCTDecode /FlateDecode]", deflate("xx")},
      {"/Width 2 /Height 2 /Filter /Fl", "xx"},
      {"/Width 2 /Height 2 /Filter /NoSuchDecode", "abcd"},
      {"/Width 2 /Height 2 /Filter [/FlateDecode 7]", deflate("abcd")},
      {"/Width 2", std::string(4, 'a')},
      {"/Width 0 /Height 2", std::string(4, 'a')},
      {"/Width 2 /Height 2 /Filter /FlateDecode", "not zlib"},
      {"/Width 2 /Height 2", std::string(5, 'a')},  // no layout fits
  };
  for (const auto& c : cases) {
    OH img = image(q, c.data, c.dict);
    // The rectangle covers the 100 by 100 point placement completely, so a result of Untouched
    // could not be explained by a missed window.
    EXPECT_EQ(blank_image_xobject(q, img.getObjGen(), {100, 0, 0, 100, 0, 0}, all, 0), BlankOutcome::Replaced) << c.dict;
    EXPECT_TRUE(is_placeholder(img)) << c.dict;
  }
  // Damaged JBIG2 data that the engine shows as a blank picture is written
  // back as that; either way none of the data stays.
  OH jbig2 = image(q, "xx", "/Width 2 /Height 2 /Filter /JBIG2Decode");
  // Both Blanked and Replaced are accepted here; what counts is that the old bytes and the old
  // filter are gone, which the next two checks read from the stream itself.
  EXPECT_NE(blank_image_xobject(q, jbig2.getObjGen(), {100, 0, 0, 100, 0, 0}, all, 0), BlankOutcome::Untouched);
  EXPECT_NE(bytes_of(jbig2, true), "xx");
  EXPECT_FALSE(jbig2.getDict().getKey("/Filter").isName() && jbig2.getDict().getKey("/Filter").getName() == "/JBIG2Decode");
  // Not touched at all: no rectangle over it, or not a stream.
  OH img = image(q, "xx", "/Width 2 /Height 2 /Filter /JPXDecode");
  // Being unreadable is not enough to lose a picture: the rectangle has to meet its placement,
  // here 0 to 100 both ways.
  EXPECT_EQ(blank_image_xobject(q, img.getObjGen(), {100, 0, 0, 100, 0, 0}, {{500, 500, 600, 600}}, 0),
            BlankOutcome::Untouched);
  OH dict = q.makeIndirectObject(OH::newDictionary());
  EXPECT_EQ(blank_image_xobject(q, dict.getObjGen(), {}, all, 0), BlankOutcome::Untouched);
}

// A soft mask fills the same unit square as its picture, so the box has to clear both. Otherwise
// the outline of what was covered could still be read from the transparency values.
TEST(BlankImage, JpegWithSoftMask) {
  QPDF q;
  q.emptyPDF();
  std::string err;
  auto jpeg = encode_jpeg(gradient(300, 150, 3), 95, &err);
  ASSERT_TRUE(jpeg) << err;
  OH smask = image(q, deflate(std::string(300 * 150, '\xff')),
                   "/Width 300 /Height 150 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode");
  OH img = image(q, *jpeg, "/Width 300 /Height 150 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode "
                           "/Decode [0 1 0 1 0 1]");
  img.getDict().replaceKey("/SMask", smask);

  // The same rectangle as the first SampleWindows case, so the window is columns 74 to 225 and
  // rows 29 to 120, for the picture and for its mask of equal size.
  ASSERT_EQ(blank_image_xobject(q, img.getObjGen(), kImage200x100, {{100, 620, 200, 680}}, 0), BlankOutcome::Blanked);
  OH d = img.getDict();
  EXPECT_EQ(d.getKey("/Filter").getName(), "/DCTDecode");
  // The array given above is the default mapping for RGB, so dropping it leaves the colours alone.
  EXPECT_FALSE(d.hasKey("/Decode"));
  EXPECT_TRUE(d.getKey("/SMask").isIndirect());
  auto out = decode_jpeg(bytes_of(img, true), &err);
  ASSERT_TRUE(out) << err;
  ASSERT_EQ(out->components, 3);
  // Reads the first component only. The cast matters because the stored values above 127 are
  // negative where char is signed.
  auto px = [&](uint32_t x, uint32_t y) { return (unsigned char)out->pixels[(size_t(y) * 300 + x) * 3]; };
  EXPECT_LT(px(150, 75), 8);                // inside window 74..226 x 29..121
  EXPECT_LT(px(80, 35), 8);
  // JPEG is lossy, so values are compared within 10. The columns 20 and 150 lie well away from the
  // gradient's jumps at 100 and 200, where compression errors would be larger.
  EXPECT_NEAR(px(20, 75), 120 + 20, 10);   // outside: close to the original
  EXPECT_NEAR(px(150, 140), 120 + 50, 10);
  std::string alpha = bytes_of(smask);
  // Row 75 lies inside the window and becomes 0, fully transparent; row 10 lies above it and stays
  // opaque.
  EXPECT_EQ(alpha[75 * 300 + 150], 0);
  EXPECT_EQ((unsigned char)alpha[10 * 300 + 150], 0xff);

  // A mask we cannot read is turned into the placeholder and detached.
  OH jpx = image(q, "xx", "/Width 300 /Height 150 /Filter /JPXDecode");
  OH img2 = image(q, *jpeg, "/Width 300 /Height 150 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode");
  img2.getDict().replaceKey("/SMask", jpx);
  // The result describes the picture, which was blanked, even though its mask had to be replaced.
  // Callers cannot learn the fate of the mask from the return value.
  ASSERT_EQ(blank_image_xobject(q, img2.getObjGen(), kImage200x100, {{100, 620, 200, 680}}, 0), BlankOutcome::Blanked);
  EXPECT_FALSE(img2.getDict().hasKey("/SMask"));
  EXPECT_TRUE(is_placeholder(jpx));
}

// A one-component JPEG has to be encoded again with one component, or its samples would no longer
// match the /ColorSpace in the dictionary.
TEST(BlankImage, GreyJpegStaysGrey) {
  QPDF q;
  q.emptyPDF();
  std::string err;
  auto jpeg = encode_jpeg(gradient(40, 40, 1), 90, &err);
  ASSERT_TRUE(jpeg);
  OH img = image(q, *jpeg, "/Width 40 /Height 40 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /DCTDecode");
  EXPECT_EQ(blank_image_xobject(q, img.getObjGen(), {40, 0, 0, 40, 0, 0}, {{0, 0, 10, 10}}, 0), BlankOutcome::Blanked);
  EXPECT_EQ(img.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
  auto out = decode_jpeg(bytes_of(img, true), &err);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->components, 1);
  // The box at the page's lower left meets the last rows of the picture, since rows run down from
  // the top. This pixel was about 122 before.
  EXPECT_LT((unsigned char)out->pixels[39 * 40 + 2], 8);  // bottom-left corner, row 39
}

// Every chain of lossless filters is undone before the samples or the JPEG
// under it are blanked: the image keeps its size, the window turns black and
// the rest keeps its values.
TEST(BlankImage, DecodesEveryLosslessChain) {
  QPDF q;
  q.emptyPDF();
  const uint32_t W = 16, H = 8;
  std::string grey(W * H, '\0');
  // Values from 100 to 149, so no sample is zero to begin with and each cleared one shows. They
  // fit below 128, which keeps them positive as char.
  for (size_t i = 0; i < grey.size(); ++i) grey[i] = static_cast<char>(100 + i % 50);
  std::string err;
  auto jpeg = encode_jpeg(gradient(W * 4, H * 4, 3), 95, &err);
  ASSERT_TRUE(jpeg) << err;
  // Filters are listed in the order a reader undoes them, so the data is wrapped the other way
  // round: [/AHx /Fl /DCT] needs hex(deflate(jpeg)). The short names stand for the same filters as
  // the long ones.
  struct Case {
    const char* dict;
    std::string data;
    bool is_jpeg;
  } cases[] = {
      {"/Filter [/FlateDecode /DCTDecode]", deflate(*jpeg), true},
      {"/Filter [/ASCIIHexDecode /DCTDecode]", hex(*jpeg), true},
      {"/Filter [/AHx /Fl /DCT]", hex(deflate(*jpeg)), true},
      {"/Filter [/FlateDecode /DCTDecode] /DecodeParms [null null]", deflate(*jpeg), true},
      {"/Filter /ASCIIHexDecode", hex(grey), false},
      {"/Filter /AHx", hex(grey), false},
      {"/Filter /RunLengthDecode", run_length(grey), false},
      {"/Filter [/ASCIIHexDecode /RunLengthDecode]", hex(run_length(grey)), false},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 2 /Columns 16 >>", deflate(tiff_predicted(grey, W)), false},
      {"/Filter /FlateDecode /DecodeParms << /Predictor 12 /Columns 16 >>", deflate(png_rows(grey, W)), false},
  };
  // The window: the upper left quarter of a 16 x 8 pt placement.
  const Placement m{16, 0, 0, 8, 0, 0};
  const std::vector<Rectangle> box{{0.5f, 4.5f, 3.5f, 7.5f}};  // columns 0..4, rows 0..4
  for (const auto& c : cases) {
    // The JPEG has four pixels per point and the grey picture one, on the same placement. The box
    // therefore covers columns and rows 0 to 15 of the JPEG but 0 to 3 of the grey samples.
    const std::string size = c.is_jpeg ? "/Width 64 /Height 32 /ColorSpace /DeviceRGB"
                                       : "/Width 16 /Height 8 /ColorSpace /DeviceGray";
    OH img = image(q, c.data, size + " /BitsPerComponent 8 " + c.dict);
    ASSERT_EQ(blank_image_xobject(q, img.getObjGen(), m, box, 0), BlankOutcome::Blanked) << c.dict;
    OH d = img.getDict();
    // The parameters describe the old coding. Left behind, a predictor would make readers undo
    // differences that the new data no longer contains.
    EXPECT_FALSE(d.hasKey("/DecodeParms")) << c.dict;
    if (c.is_jpeg) {
      ASSERT_EQ(d.getKey("/Filter").getName(), "/DCTDecode") << c.dict;
      auto out = decode_jpeg(bytes_of(img, true), &err);
      ASSERT_TRUE(out) << c.dict << ": " << err;
      ASSERT_EQ(out->width, 64u);
      ASSERT_EQ(out->height, 32u);
      auto px = [&](uint32_t x, uint32_t y) { return (unsigned char)out->pixels[(size_t(y) * 64 + x) * 3]; };
      // (4, 4) is inside the box, (40, 20) outside it in both directions, and (40, 4) beside it in
      // the same rows, which would catch clearing of full rows.
      EXPECT_LT(px(4, 4), 8) << c.dict;
      EXPECT_NEAR(px(40, 20), 120 + 40 % 100, 10) << c.dict;
      EXPECT_NEAR(px(40, 4), 120 + 40 % 100, 10) << c.dict;
    } else {
      // Decoded samples are compared exactly, since these chains lose nothing, and whatever filter
      // the result is stored under does not matter.
      const std::string out = bytes_of(img);
      ASSERT_EQ(out.size(), grey.size()) << c.dict;
      for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
          const bool inside = x < 4 && y < 4;
          EXPECT_EQ(out[y * W + x], inside ? '\0' : grey[y * W + x]) << c.dict << " at " << x << "," << y;
        }
    }
  }
}

// CCITT fax pictures (Group 4 and Group 3) are decoded, blanked under the
// box and stored as 1-bit samples, the rest of the picture as it was.
TEST(BlankImage, DecodesCcittFax) {
  QPDF q;
  q.emptyPDF();
  const uint32_t W = 32, H = 16;
  std::string picture(W / 8 * H, '\0');  // as the filter gives it: 0 is black
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<char>(i % 2 ? 0xF0 : 0x3C);
  std::string black_is_1 = picture;
  // fax_of takes 1 for black while the filter's default output has 0 for black, so the bits are
  // flipped before coding. Decoding then gives `picture` again.
  for (char& c : black_is_1) c = static_cast<char>(~static_cast<unsigned char>(c));
  struct Case {
    std::string parms, data;
  } cases[] = {
      {"<< /K -1 /Columns 32 /Rows 16 >>", fax_of(black_is_1, W, H, true)},
      {"<< /K -1 /Columns 32 >>", fax_of(black_is_1, W, H, true)},  // rows from /Height
      {"<< /K 0 /Columns 32 /Rows 16 >>", fax_of(black_is_1, W, H, false)},
  };
  const Placement m{32, 0, 0, 16, 0, 0};
  // Eight columns are exactly one byte of a row, so the expected result can be stated in full
  // bytes without masking bits.
  const std::vector<Rectangle> box{{0.5f, 8.5f, 7.5f, 15.5f}};  // columns 0..8, rows 0..8
  for (const auto& c : cases) {
    OH img = image(q, c.data, "/Width 32 /Height 16 /ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode");
    img.getDict().replaceKey("/DecodeParms", OH::parse(c.parms));
    ASSERT_EQ(blank_image_xobject(q, img.getObjGen(), m, box, 0), BlankOutcome::Blanked) << c.parms;
    EXPECT_FALSE(img.getDict().hasKey("/DecodeParms"));
    EXPECT_EQ(img.getDict().getKey("/BitsPerComponent").getIntValue(), 1);
    const std::string out = bytes_of(img);
    ASSERT_EQ(out.size(), picture.size()) << c.parms;
    for (uint32_t y = 0; y < H; ++y)
      for (uint32_t b = 0; b < W / 8; ++b) {
        const size_t i = y * (W / 8) + b;
        // A row has four bytes, so byte 0 of each row is at an even index and held 0x3C. A zero
        // there can only come from blanking.
        EXPECT_EQ(out[i], y < 8 && b < 1 ? '\0' : picture[i]) << c.parms << " row " << y << " byte " << b;
      }
  }
  // Fax data cut short cannot be written back: the placeholder.
  const std::string fax = fax_of(black_is_1, W, H, true);
  // Only the first third of the coded data is kept, so the later rows are missing. With no /Rows
  // given, the expected height comes from the image's /Height.
  OH cut = image(q, fax.substr(0, fax.size() / 3), "/Width 32 /Height 16 /BitsPerComponent 1 /Filter /CCITTFaxDecode");
  cut.getDict().replaceKey("/DecodeParms", OH::parse("<< /K -1 /Columns 32 >>"));
  EXPECT_EQ(blank_image_xobject(q, cut.getObjGen(), m, box, 0), BlankOutcome::Replaced);
}
