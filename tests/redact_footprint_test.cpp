// Redaction changes only what lies under a box, whatever the picture: turned
// and skewed drawings, a picture drawn twice, an inline scan, and the formats
// only the engine decodes (JPEG 2000, JBIG2). Judged by pdftoppm renders and
// pdfimages extractions, before and after.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <tiffio.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

#include "pdf_fixtures.h"
#include "engine/png.h"
#include "src/engine_pool/engine_pool.h"
#include "src/pdf/annotations/flatten.h"
#include "src/pdf/images/jpeg_codec.h"
#include "src/pdf/redaction/redact.h"

using namespace kavro_desktop_lib::pdf::annotations;
using namespace kavro_test;
using OH = QPDFObjectHandle;
using nlohmann::json;

namespace {

constexpr double kPageW = 612, kPageH = 792;

std::string deflate(const std::string& s) {
  uLongf cap = compressBound(s.size());
  std::string z(cap, '\0');
  compress2(reinterpret_cast<Bytef*>(z.data()), &cap, reinterpret_cast<const Bytef*>(s.data()), s.size(), 9);
  z.resize(cap);
  return z;
}

// Grey stripes four samples high, light and dark, with a lighter notch
// every 25 columns so that columns can be told apart too.
std::string stripes(uint32_t w, uint32_t h) {
  std::string px(size_t(w) * h, '\0');
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) px[size_t(y) * w + x] = char((y / 4) % 2 ? 200 : (x % 25 < 3 ? 150 : 60));
  return px;
}

OH stream(QPDF& q, const std::string& data, const std::string& dict) {
  OH s = q.newStream(data);
  OH d = OH::parse(dict);
  for (const auto& k : d.getKeys()) s.getDict().replaceKey(k, d.getKey(k));
  return s;
}

void one_page(QPDF& q, const std::string& content, OH xobjects, const std::string& path) {
  OH page = OH::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  OH res = OH::newDictionary();
  if (xobjects.isInitialized()) res.replaceKey("/XObject", xobjects);
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents", q.newStream(content));
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  QPDFWriter w(q, path.c_str());
  w.write();
}

// A page drawing one picture, /Im0, of `data` under the dictionary entries `dict`.
void picture_page(const std::string& path, const std::string& data, const std::string& dict,
                  const std::string& content) {
  QPDF q;
  q.emptyPDF();
  OH xo = OH::newDictionary();
  xo.replaceKey("/Im0", stream(q, data, "<< /Type /XObject /Subtype /Image " + dict + " >>"));
  one_page(q, content, xo, path);
}

// "q a b c d e f cm /Im0 Do Q": a picture `side` points wide, centred on
// (cx, cy), turned by `degrees`.
std::string turned(double side, double cx, double cy, double degrees) {
  const double t = degrees * M_PI / 180, c = std::cos(t) * side, s = std::sin(t) * side;
  char buf[200];
  std::snprintf(buf, sizeof buf, "q %.5f %.5f %.5f %.5f %.5f %.5f cm /Im0 Do Q", c, s, -s, c,
                cx - (c - s) / 2, cy - (s + c) / 2);
  return buf;
}

// A box in the page as shown (fractions, origin top left), and the same in
// pixels of a 72 dpi render.
struct Box {
  double x, y, w, h;
  json area() const { return {{"page", 0}, {"x", x}, {"y", y}, {"width", w}, {"height", h}, {"color", "#000000"}}; }
  bool near(int px, int py, double fringe) const {
    const double cx = px + 0.5, cy = py + 0.5;
    return cx >= x * kPageW - fringe && cx <= (x + w) * kPageW + fringe && cy >= y * kPageH - fringe &&
           cy <= (y + h) * kPageH + fringe;
  }
};

json redact(const std::string& in, const std::string& out, const std::vector<Box>& boxes) {
  json list = json::array();
  for (const auto& b : boxes) list.push_back(b.area());
  Answer a = invoke("apply_redactions", {{"path", in}, {"outputPath", out}, {"redactions", list}});
  EXPECT_TRUE(a.ok) << a.value.dump();
  std::string report;
  EXPECT_TRUE(qpdf_check_clean(out, &report)) << report;
  return a.value;
}

int channel_gap(const Image& a, const Image& b, int x, int y) {
  const uint8_t* pa = &a.pixels[(size_t(y) * a.width + x) * a.channels];
  const uint8_t* pb = &b.pixels[(size_t(y) * b.width + x) * b.channels];
  int gap = 0;
  for (int k = 0; k < 3; ++k) gap = std::max(gap, std::abs(pa[k] - pb[k]));
  return gap;
}

// Pixels of the 72 dpi renders that differ by more than `tolerance` outside
// the boxes grown by `fringe` pixels (the samples that meet a box edge, and
// the next pixel, which pdftoppm's smoothing blends with them).
// mutool's render of page 1 at 72 dpi.
std::optional<Image> mutool_page(const std::string& pdf) {
  const std::string png = pdf + ".png";
  run_command({"mutool", "draw", "-q", "-r", "72", "-c", "rgb", "-o", png, pdf, "1"});
  return decode_png(read_bytes(png));
}

int changed_outside(const std::string& before, const std::string& after, const std::vector<Box>& boxes,
                    double fringe, int tolerance, bool mutool = false) {
  auto a = mutool ? mutool_page(before) : pdftoppm_page(before, 0, 72);
  auto b = mutool ? mutool_page(after) : pdftoppm_page(after, 0, 72);
  EXPECT_TRUE(a && b);
  if (!a || !b || a->width != b->width || a->height != b->height) return -1;
  int n = 0;
  for (int y = 0; y < a->height; ++y)
    for (int x = 0; x < a->width; ++x) {
      bool inside = false;
      for (const auto& box : boxes) inside |= box.near(x, y, fringe);
      if (!inside && channel_gap(*a, *b, x, y) > tolerance) ++n;
    }
  return n;
}

// The pictures pdfimages extracts, as PNG.
std::vector<Image> extracted(const std::string& pdf, const TempDir& dir) {
  const std::string prefix = dir.file("x");
  auto r = run_command({"pdfimages", "-png", pdf, prefix});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::vector<Image> out;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "-%03d.png", i);
    if (!std::filesystem::exists(prefix + name)) break;
    auto img = decode_png(read_bytes(prefix + name));
    EXPECT_TRUE(img);
    if (img) out.push_back(*img);
  }
  return out;
}

uint8_t grey_at(const Image& img, uint32_t x, uint32_t y) { return img.pixels[(size_t(y) * img.width + x) * img.channels]; }

const Box kCentreBox{0.4, 0.45, 0.2, 0.1};

}  // namespace

TEST(RedactFootprint, TurnedPicturesLoseOnlyWhatTheBoxCovers) {
  struct Case {
    double degrees;
    bool jpeg;
    uint32_t samples;  // picture side in samples
  } cases[] = {
      {0, false, 300},  {1, false, 300},  {5, false, 300},  {30, false, 300}, {45, false, 300}, {90, false, 300},
      {0, true, 300},   {1, true, 300},   {5, true, 300},   {30, true, 300},  {45, true, 300},  {90, true, 300},
      {30, false, 100}, {-20, false, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.degrees) + "° " + (c.jpeg ? "JPEG " : "Flate ") + std::to_string(c.samples));
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    const std::string px = stripes(c.samples, c.samples), side = std::to_string(c.samples);
    std::string err;
    picture_page(in, c.jpeg ? *encode_jpeg(RasterImage{c.samples, c.samples, 1, px, false}, 95, &err) : deflate(px),
                 "/Width " + side + " /Height " + side + " /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter " +
                     (c.jpeg ? "/DCTDecode" : "/FlateDecode"),
                 turned(300, 306, 396, c.degrees));
    EXPECT_TRUE(redact(in, out, {kCentreBox}).is_null());
    const int tolerance = c.jpeg ? 48 : 8;  // JPEG blocks written again differ a little everywhere
    // In the render, outside the box at most a fringe changes: one sample's
    // footprint at this angle, the half point a box is grown by, and the
    // pixel pdftoppm blends with the last one changed.
    const double t = c.degrees * M_PI / 180, step = 300.0 / c.samples;
    const double reach = step * (std::fabs(std::cos(t)) + std::fabs(std::sin(t)));
    const bool enlarged = c.samples < 300;  // pdftoppm interpolates the samples it enlarges
    const int changed = changed_outside(in, out, {kCentreBox}, reach * (enlarged ? 2 : 1) + 1.5, tolerance);
    EXPECT_EQ(changed, 0);
    std::printf("turned %5.1f° %s %u samples: %d pixels changed outside the box\n", c.degrees,
                c.jpeg ? "JPEG " : "Flate", c.samples, changed);
    // In the picture itself: every sample under the box is black, and a
    // changed one meets the box (its centre within half a footprint of it).
    auto pictures = extracted(out, dir);
    ASSERT_EQ(pictures.size(), 1u);
    const Image& p = pictures[0];
    ASSERT_EQ(p.width, int(c.samples));
    const std::string original = stripes(c.samples, c.samples);
    const double x0 = kCentreBox.x * kPageW - 0.5, x1 = (kCentreBox.x + kCentreBox.w) * kPageW + 0.5;
    const double y1 = kPageH - kCentreBox.y * kPageH + 0.5, y0 = kPageH - (kCentreBox.y + kCentreBox.h) * kPageH - 0.5;
    int stray = 0, kept = 0;
    for (uint32_t y = 0; y < c.samples; ++y)
      for (uint32_t x = 0; x < c.samples; ++x) {
        // The sample's centre on the page (y up), around the picture's centre.
        const double u = (x + 0.5) * step - 150, v = 150 - (y + 0.5) * step;
        const double px = 306 + u * std::cos(t) - v * std::sin(t), py = 396 + u * std::sin(t) + v * std::cos(t);
        const double out_x = std::max({x0 - px, px - x1, 0.0}), out_y = std::max({y0 - py, py - y1, 0.0});
        const uint8_t now = grey_at(p, x, y);
        if (out_x == 0 && out_y == 0 && std::min({px - x0, x1 - px, py - y0, y1 - py}) > reach / 2)
          kept += now > (c.jpeg ? tolerance : 10);  // JPEG rings a little into the cleared blocks
        if (!c.jpeg && now != uint8_t(original[size_t(y) * c.samples + x]) && std::max(out_x, out_y) > reach / 2)
          ++stray;
      }
    EXPECT_EQ(kept, 0) << "samples under the box keep a value";
    EXPECT_EQ(stray, 0) << "samples away from the box changed";
  }
}

// A photograph's JPEG keeps every block away from the box as it was: only
// the blocks (up to 16 samples across where colour is subsampled) that hold
// a sample under the box are coded again, so nothing farther off changes at
// all, in colour, CMYK, Lab and spot-colour pictures alike, upright or
// turned.
TEST(RedactFootprint, JpegBlocksAwayFromTheBoxStayAsTheyWere) {
  struct Case {
    double degrees;
    int components;
    std::string space;  // the picture's own colour space, kept as it was
    bool far_apart = false;  // two more boxes, near its top and bottom edges
  } cases[] = {
      {0, 3, "/DeviceRGB", true},
      {0, 3, "/DeviceRGB"},
      {30, 3, "/DeviceRGB"},
      {0, 4, "/DeviceCMYK"},
      {0, 1, "/DeviceGray"},
      {0, 3, "[/Lab << /WhitePoint [0.9505 1 1.089] /Range [-100 100 -100 100] >>]"},
      {0, 1, "[/Separation /Spot /DeviceCMYK << /FunctionType 2 /Domain [0 1] /C0 [0 0 0 0] /C1 [0 1 0.2 0] /N 1 >>]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.degrees) + "° " + c.space);
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    RasterImage photo{300, 300, c.components, std::string(size_t(300) * 300 * c.components, '\0'), c.components == 4};
    for (uint32_t y = 0; y < 300; ++y)
      for (uint32_t x = 0; x < 300; ++x)
        for (int k = 0; k < c.components; ++k)
          photo.pixels[(size_t(y) * 300 + x) * c.components + k] =
              char(uint8_t(128 + 100 * std::sin((x * (k + 1) + y * (3 - k)) / 9.0) * std::cos(y / (7.0 + k))));
    std::string err;
    auto jpeg = encode_jpeg(photo, 80, &err);
    ASSERT_TRUE(jpeg) << err;
    picture_page(in, *jpeg, "/Width 300 /Height 300 /BitsPerComponent 8 /Filter /DCTDecode /ColorSpace " + c.space,
                 turned(300, 306, 396, c.degrees));
    std::vector<Box> boxes{kCentreBox};
    if (c.far_apart) boxes.push_back({0.3, 0.32, 0.05, 0.02}), boxes.push_back({0.6, 0.67, 0.05, 0.02});
    EXPECT_TRUE(redact(in, out, boxes).is_null());
    // A block holding a sample under the box reaches 16 samples past it; a
    // turned one spans its diagonal on the page.
    const double reach = c.degrees == 0 ? 16 + 1.5 : 16 * std::sqrt(2.0) + 1.5;
    EXPECT_EQ(changed_outside(in, out, boxes, reach, 0), 0);
    EXPECT_EQ(changed_outside(in, out, boxes, reach, 0, true), 0);
    if (c.degrees != 0 || c.far_apart) continue;
    // Under the box, the picture itself holds one flat colour: nothing of
    // the photograph is left (samples two in from the box's edges).
    auto pictures = extracted(out, dir);
    ASSERT_EQ(pictures.size(), 1u);
    const Image& p = pictures[0];
    const int x0 = int(kCentreBox.x * kPageW) - 156 + 2, x1 = int((kCentreBox.x + kCentreBox.w) * kPageW) - 156 - 2;
    const int y0 = int(kCentreBox.y * kPageH) - 246 + 2, y1 = int((kCentreBox.y + kCentreBox.h) * kPageH) - 246 - 2;
    const uint8_t* flat = &p.pixels[(size_t(y0) * p.width + x0) * p.channels];
    int differing = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x)
        for (int k = 0; k < p.channels; ++k)
          differing += std::abs(p.pixels[(size_t(y) * p.width + x) * p.channels + k] - flat[k]) > 24;
    EXPECT_EQ(differing, 0);
  }
}

TEST(RedactFootprint, FlattenedRedactBoxOnATurnedPicture) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  picture_page(in, deflate(stripes(300, 300)),
               "/Width 300 /Height 300 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
               turned(300, 306, 396, 30));
  FlattenAnnotation a;
  a.type = "redact", a.page_index = 0, a.color = "#000000";
  a.x = float(kCentreBox.x), a.y = float(kCentreBox.y), a.width = float(kCentreBox.w), a.height = float(kCentreBox.h);
  ASSERT_TRUE(flatten_annotations(in, {a}, out).ok());
  EXPECT_EQ(changed_outside(in, out, {kCentreBox}, 1.37 + 1.5, 8), 0) << "a fringe of one sample turned 30°";
  auto pictures = extracted(out, dir);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_LT(grey_at(pictures[0], 150, 150), 10);
}

TEST(RedactFootprint, APictureDrawnTwiceKeepsTheClearDrawing) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  picture_page(in, deflate(stripes(200, 200)),
               "/Width 200 /Height 200 /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode",
               "q 200 0 0 200 100 470 cm /Im0 Do Q q 200 0 0 200 100 100 cm /Im0 Do Q");
  // Over the middle of the upper drawing (y 520..620 pt from the bottom).
  const Box box{150 / kPageW, (792 - 620) / kPageH, 100 / kPageW, 100 / kPageH};
  EXPECT_TRUE(redact(in, out, {box}).is_null());
  auto a = pdftoppm_page(in, 0, 72), b = pdftoppm_page(out, 0, 72);
  ASSERT_TRUE(a && b);
  int lower_changed = 0;
  for (int y = 792 - 300; y < 792 - 100; ++y)
    for (int x = 100; x < 300; ++x) lower_changed += channel_gap(*a, *b, x, y) != 0;
  EXPECT_EQ(lower_changed, 0) << "the lower drawing stays pixel for pixel";
  EXPECT_EQ(changed_outside(in, out, {box}, 2.0, 0), 0);
  // Two pictures now: the clear original and the upper drawing's copy.
  auto pictures = extracted(out, dir);
  ASSERT_EQ(pictures.size(), 2u);
  int blanked = 0;
  for (const auto& p : pictures) blanked += grey_at(p, 100, 100) == 0;
  EXPECT_EQ(blanked, 1);
}

TEST(RedactFootprint, AnInlineScanIsBlankedInPlace) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  // A page-sized scan, one sample a point, with 25 lines of "words".
  const uint32_t w = 612, h = 792;
  std::string px(size_t(w) * h, '\xff');
  for (int line = 0; line < 25; ++line)
    for (uint32_t y = 60 + line * 27; y < 60 + line * 27 + 12; ++y)
      for (uint32_t x = 60; x < 550; ++x)
        if ((x / 6) % 5 != 4) px[size_t(y) * w + x] = char(30);
  std::string hex;
  for (unsigned char ch : deflate(px)) hex += "0123456789abcdef"[ch >> 4], hex += "0123456789abcdef"[ch & 15];
  {
    QPDF q;
    q.emptyPDF();
    one_page(q, "q 612 0 0 792 0 0 cm BI /W 612 /H 792 /CS /G /BPC 8 /F [/AHx /Fl] ID " + hex + "> EI Q", OH(), in);
  }
  const Box box{0.3, 0.3, 0.2, 0.05};
  EXPECT_TRUE(redact(in, out, {box}).is_null()) << "every picture was edited in place";
  EXPECT_EQ(changed_outside(in, out, {box}, 2.0, 0), 0);
  auto before = pdftoppm_page(in, 0, 72), after = pdftoppm_page(out, 0, 72);
  ASSERT_TRUE(before && after);
  int dark_before = 0, dark_after = 0;
  for (int y = 0; y < before->height; ++y)
    for (int x = 0; x < before->width; ++x)
      if (!box.near(x, y, 2.0)) {
        dark_before += grey_at(*before, x, y) < 128;
        dark_after += grey_at(*after, x, y) < 128;
      }
  EXPECT_GT(dark_before, 50000);
  EXPECT_EQ(dark_after, dark_before);
  // The scan is still there, and nothing under the box is left in it.
  auto pictures = extracted(out, dir);
  ASSERT_EQ(pictures.size(), 1u);
  const Image& scan = pictures[0];
  ASSERT_EQ(scan.width, 612);
  for (uint32_t y = uint32_t(0.3 * h) + 1; y < uint32_t(0.35 * h) - 1; ++y)
    for (uint32_t x = uint32_t(0.3 * w) + 1; x < uint32_t(0.5 * w) - 1; ++x) ASSERT_EQ(grey_at(scan, x, y), 0) << x << "," << y;
  EXPECT_EQ(grey_at(scan, 100, 70), 30) << "a word away from the box";
}

namespace {

std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// T.6 (MMR) coding of 1-bit rows (1 = black), through libtiff.
std::string mmr_of(const std::string& bits, uint32_t w, uint32_t h) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("kavro-mmr-" + std::to_string(::getpid()) + ".tif")).string();
  TIFF* t = TIFFOpen(path.c_str(), "w");
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
  const size_t row = (w + 7) / 8;
  for (uint32_t y = 0; y < h; ++y) TIFFWriteScanline(t, const_cast<char*>(bits.data() + y * row), y, 0);
  TIFFClose(t);
  t = TIFFOpen(path.c_str(), "r");
  std::string raw(static_cast<size_t>(TIFFRawStripSize(t, 0)), '\0');
  TIFFReadRawStrip(t, 0, raw.data(), static_cast<tmsize_t>(raw.size()));
  TIFFClose(t);
  std::filesystem::remove(path);
  return raw;
}

// An embedded JBIG2 stream (no file header): the page's information and one
// immediate generic region coded with MMR.
std::string jbig2_of(const std::string& bits, uint32_t w, uint32_t h) {
  auto segment = [](uint32_t number, char type, const std::string& data) {
    return be32(number) + type + std::string(1, '\0') + std::string(1, '\1') + be32(uint32_t(data.size())) + data;
  };
  const std::string page = be32(w) + be32(h) + be32(0) + be32(0) + std::string(3, '\0');
  const std::string region = be32(w) + be32(h) + be32(0) + be32(0) + std::string(1, '\0') + std::string(1, '\1') +
                             mmr_of(bits, w, h);
  return segment(0, 48, page) + segment(1, 38, region);
}

// 1-bit rows of "words": black runs in bands.
std::string word_bits(uint32_t w, uint32_t h) {
  const size_t row = (w + 7) / 8;
  std::string bits(row * h, '\0');
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      if ((y / 6) % 2 == 0 && (x / 5) % 4 != 3) bits[y * row + x / 8] = char(uint8_t(bits[y * row + x / 8]) | (0x80u >> (x % 8)));
  return bits;
}

// The first image the page draws, in the file as written.
OH first_image(QPDF& q, const std::string& path) {
  q.processFile(path.c_str());
  OH xo = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Resources").getKey("/XObject");
  for (const auto& k : xo.getKeys()) return xo.getKey(k);
  return OH::newNull();
}

}  // namespace

TEST(RedactFootprint, EngineFormatsAreEditedInPlace) {
  struct Case {
    const char* name;
    int components;  // 1 grey, 3 RGB (JPEG 2000); 0 JBIG2
    int stencil;     // JBIG2 as an image mask, painted in the fill colour: 1 as written, 2 under /Decode [1 0]
    bool pooled;     // decoded by an engine helper of the shared pool
  } cases[] = {{"JPEG 2000 grey", 1, false, false}, {"JPEG 2000 RGB", 3, false, false}, {"JBIG2", 0, false, false},
               {"JBIG2 stencil", 0, 1, false},      {"JBIG2 stencil, inverted", 0, 2, false},
               {"JPEG 2000 RGB, pooled", 3, false, true}, {"JBIG2, pooled", 0, false, true}};
  const uint32_t w = 240, h = 240;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.pooled) {
      kavro_desktop_lib::engine_pool::Settings helpers;
      helpers.executable = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
      kavro_desktop_lib::engine_pool::install(helpers);
    }
    struct Uninstall {
      bool pooled;
      ~Uninstall() {
        if (pooled) kavro_desktop_lib::engine_pool::uninstall();
      }
    } uninstall{c.pooled};
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    std::string data, dict;
    if (c.components == 0) {
      data = jbig2_of(word_bits(w, h), w, h);
      dict = c.stencil == 1   ? "/ImageMask true /Filter /JBIG2Decode"
             : c.stencil == 2 ? "/ImageMask true /Decode [1 0] /Filter /JBIG2Decode"
                       : "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /JBIG2Decode";
    } else {
      // A lossless JPEG 2000 file made by openjpeg's own tool.
      const std::string raw = stripes(w, h);
      std::string pnm = (c.components == 1 ? "P5\n" : "P6\n") + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
      for (size_t i = 0; i < raw.size(); ++i)
        for (int k = 0; k < c.components; ++k) pnm += char(uint8_t(raw[i]) + (k == 1 ? 30 : 0));
      const std::string src = dir.file(c.components == 1 ? "a.pgm" : "a.ppm"), jp2 = dir.file("a.jp2");
      std::FILE* f = std::fopen(src.c_str(), "wb");
      std::fwrite(pnm.data(), 1, pnm.size(), f);
      std::fclose(f);
      auto r = run_command({"opj_compress", "-i", src, "-o", jp2});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      data = read_bytes(jp2);
      dict = "/Filter /JPXDecode";
    }
    picture_page(in, data, "/Width 240 /Height 240 " + dict,
                 std::string(c.stencil ? "0 0.5 1 rg " : "") + turned(240, 306, 396, 0));
    EXPECT_EQ(redact(in, out, {kCentreBox}), json(nullptr)) << "no picture is blacked out whole";
    // Poppler reads this hand-made JBIG2 stream otherwise than PDFium and
    // mupdf do (which agree with the bits written): mutool judges it.
    EXPECT_EQ(changed_outside(in, out, {kCentreBox}, 2.0, 0, c.components == 0), 0);
    QPDF q;
    OH img = first_image(q, out);
    ASSERT_TRUE(img.isStream());
    EXPECT_EQ(img.getDict().getKey("/Filter").unparse(), "/FlateDecode") << "written back losslessly";
    EXPECT_EQ(img.getDict().getKey("/Width").getIntValue(), 240);
    EXPECT_EQ(img.getDict().getKey("/ImageMask").isBool(), c.stencil > 0) << "a stencil stays one";
    // What the page showed of the picture outside the box it still shows, and
    // under the box the picture holds nothing.
    auto pictures = extracted(out, dir);
    ASSERT_EQ(pictures.size(), 1u);
    const Image& p = pictures[0];
    ASSERT_EQ(p.width, 240);
    if (c.stencil) {
      // Its samples under the box are all 0, which paints.
      const std::string bits = [&] {
        auto b = img.getStreamData(qpdf_dl_generalized);
        return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
      }();
      ASSERT_EQ(bits.size(), 30u * 240);
      for (int y = 85; y < 155; ++y)
        for (int x = 64; x < 176; ++x) ASSERT_EQ(uint8_t(bits[y * 30 + x / 8]) & (0x80u >> (x % 8)), 0u) << x << "," << y;
    } else {
      EXPECT_LT(grey_at(p, 120, 120), 10);
    }
    EXPECT_GT(grey_at(p, 5, 5) + grey_at(p, 5, 6) + grey_at(p, 5, 30), 0) << "outside the box the picture is kept";
  }
}

TEST(RedactFootprint, APictureThatCannotBeReadIsNamedWithItsPage) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  picture_page(in, "not a JPEG 2000 file", "/Width 240 /Height 240 /Filter /JPXDecode", turned(240, 306, 396, 0));
  EXPECT_EQ(redact(in, out, {kCentreBox}), json::parse(R"({"replaced_images": [{"page": 1, "image": "Im0"}]})"));
}

// A JPEG 2000 picture whose own data carries its transparency (/SMaskInData)
// keeps it: written back with a soft mask that holds the same coverage.
TEST(RedactFootprint, JpegTwoThousandAlphaBecomesASoftMask) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  const uint32_t n = 120;
  std::vector<uint8_t> rgba(size_t(n) * n * 4);
  auto coverage = [](uint32_t x, uint32_t y) { return uint8_t((x / 20 + y / 20) % 2 ? 0 : 255); };
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x) {
      uint8_t* p = &rgba[(size_t(y) * n + x) * 4];
      p[0] = 200, p[1] = uint8_t(x * 2), p[2] = 60, p[3] = coverage(x, y);
    }
  auto png = kavro_pdf_engine::png::encode_rgba_file(rgba.data(), n, n, size_t(n) * 4);
  ASSERT_TRUE(png.ok());
  {
    std::FILE* f = std::fopen(dir.file("a.png").c_str(), "wb");
    std::fwrite(png->data(), 1, png->size(), f);
    std::fclose(f);
  }
  auto r = run_command({"opj_compress", "-i", dir.file("a.png"), "-o", dir.file("a.jp2")});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  picture_page(in, read_bytes(dir.file("a.jp2")), "/Width 120 /Height 120 /Filter /JPXDecode /SMaskInData 1",
               "0 0 1 rg 100 300 400 300 re f " + turned(240, 306, 396, 0));
  EXPECT_EQ(redact(in, out, {kCentreBox}), json(nullptr));
  QPDF q;
  OH img = first_image(q, out);
  ASSERT_TRUE(img.isStream());
  OH mask = img.getDict().getKey("/SMask");
  ASSERT_TRUE(mask.isStream()) << "the coverage is kept as a soft mask";
  auto data = mask.getStreamData(qpdf_dl_generalized);
  ASSERT_EQ(data->getSize(), size_t(n) * n);
  const uint8_t* a = data->getBuffer();
  int differ = 0;
  // The box covers samples 29..91 across and 40..80 down (two points a sample).
  for (uint32_t y = 0; y < n; ++y)
    for (uint32_t x = 0; x < n; ++x)
      if (x < 28 || x > 92 || y < 39 || y > 81) differ += a[y * n + x] != coverage(x, y);
  EXPECT_EQ(differ, 0);
}
