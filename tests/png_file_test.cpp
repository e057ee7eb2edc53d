// Page images: the viewer's form and the file's, which takes the smallest PNG
// colour type that keeps every pixel, read back by two decoders nobody here
// wrote (libpng, netpbm).
#include <sstream>

#include <gtest/gtest.h>

#include "engine/png.h"
#include "src/util/base64.h"
#include "tests/pdf_fixtures.h"

namespace {

using namespace kavro_test;
namespace png = kavro_pdf_engine::png;
using nlohmann::json;

// netpbm's reading of a PNG: its header line ("P5 w h 255" grey, "P6" RGB)
// and the samples.
struct Netpbm {
  std::string magic;
  int width = 0, height = 0;
  std::string samples;
};
Netpbm netpbm_read(const TempDir& dir, const std::string& png_bytes) {
  write_bytes(dir.file("in.png"), png_bytes);
  auto out = run_command({"pngtopnm", dir.file("in.png")});
  Netpbm n;
  if (out.exit_code != 0) return n;
  std::istringstream in(out.out);
  int maxval = 0;
  in >> n.magic >> n.width >> n.height >> maxval;
  in.get();
  n.samples = out.out.substr(static_cast<size_t>(in.tellg()));
  return n;
}

int colour_type(const std::string& bytes) {
  auto h = png_header(bytes);
  return h ? h->color_type : -1;
}

// The inline render and the exported file of the same page hold the same
// pixels; the file takes grey for a text page and RGB for a coloured one.
TEST(PageImageFile, KeepsEveryPixelInTheSmallestColourType) {
  ensure_pdfium_search_dirs();
  TempDir dir;
  PdfShape coloured;
  coloured.pages = 1;
  coloured.extra_content = "0.9 0.2 0.1 rg 100 100 300 200 re f\n";
  write_pdf(dir.file("colour.pdf"), coloured);
  PdfShape photo;
  photo.pages = 1;
  photo.images = true;
  write_pdf(dir.file("photo.pdf"), photo);
  // Black text alone: the fixture's coloured box painted over in white.
  PdfShape text;
  text.pages = 1;
  text.extra_content = "1 g 0 0 612 792 re f BT /F1 14 Tf 0 g 72 400 Td (black words on white paper) Tj ET\n";
  write_pdf(dir.file("text.pdf"), text);
  struct Case {
    std::string pdf;
    int colour_type;
    const char* netpbm_magic;
  } cases[] = {{dir.file("text.pdf"), 0, "P5"},
               {dir.file("colour.pdf"), 2, "P6"},
               {dir.file("photo.pdf"), 2, "P6"}};
  for (const auto& c : cases) {
    auto inline_render = invoke("render_page", {{"path", c.pdf}, {"pageIndex", 0}, {"options", {{"scale", 0.8}}}});
    ASSERT_TRUE(inline_render.ok) << inline_render.value.dump();
    auto inline_png = kavro_desktop_lib::base64::decode(inline_render.value["data"].get<std::string>());
    ASSERT_TRUE(inline_png);
    EXPECT_EQ(colour_type(*inline_png), 6);  // the viewer's renders keep their form
    auto exported = invoke("export_page_image", {{"path", c.pdf}, {"pageIndex", 0}, {"scale", 0.8}, {"outputPath", dir.file("p.png")}});
    ASSERT_TRUE(exported.ok) << exported.value.dump();
    const std::string file = read_bytes(dir.file("p.png"));
    EXPECT_EQ(colour_type(file), c.colour_type) << c.pdf;
    EXPECT_LT(file.size(), inline_png->size()) << c.pdf;

    auto a = decode_png(*inline_png), b = decode_png(file);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->width, b->width);
    EXPECT_EQ(a->height, b->height);
    EXPECT_TRUE(a->pixels == b->pixels) << c.pdf;
    // The comparison's compact form takes the file's colour type and
    // decodes to the very same pixels.
    auto compact = png::encode_rgba_compact(a->pixels.data(), a->width, a->height, size_t(a->width) * 4);
    ASSERT_TRUE(compact.ok()) << compact.error().text;
    EXPECT_EQ(colour_type(compact.value()), c.colour_type) << c.pdf;
    auto compact_back = png::decode_rgba(compact.value());
    ASSERT_TRUE(compact_back.ok());
    EXPECT_TRUE(compact_back->pixels == std::string(a->pixels.begin(), a->pixels.end())) << c.pdf;

    // Both forms read by netpbm give the rendered pixels.
    for (const std::string* form : {&file, static_cast<const std::string*>(&*inline_png)}) {
      Netpbm n = netpbm_read(dir, *form);
      EXPECT_EQ(n.magic, form == &file ? c.netpbm_magic : "P6");
      ASSERT_EQ(n.width, a->width);
      ASSERT_EQ(n.height, a->height);
      const size_t step = n.magic == "P5" ? 1 : 3;
      ASSERT_EQ(n.samples.size(), a->pixels.size() / 4 * step);
      size_t differing = 0;
      for (size_t i = 0; i < a->pixels.size() / 4; ++i)
        for (size_t k = 0; k < 3; ++k)
          differing += static_cast<uint8_t>(n.samples[i * step + (step == 1 ? 0 : k)]) != a->pixels[i * 4 + k];
      EXPECT_EQ(differing, 0u) << c.pdf;
    }
  }
}

// Pixels that are not all opaque keep their alpha.
TEST(PageImageFile, TranslucentPixelsKeepTheirAlpha) {
  TempDir dir;
  const uint32_t w = 37, h = 11;
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>((i * 37 + i / 7) & 0xFF);
  auto file = png::encode_rgba_file(rgba.data(), w, h, size_t(w) * 4);
  ASSERT_TRUE(file.ok()) << file.error().text;
  EXPECT_EQ(colour_type(file.value()), 6);
  auto back = decode_png(file.value());
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->pixels == rgba);
  auto compact = png::encode_rgba_compact(rgba.data(), w, h, size_t(w) * 4);
  ASSERT_TRUE(compact.ok());
  EXPECT_EQ(colour_type(compact.value()), 6);
  EXPECT_TRUE(decode_png(compact.value())->pixels == rgba);
  write_bytes(dir.file("a.png"), file.value());
  auto alpha = run_command({"pngtopnm", "-alpha", dir.file("a.png")});
  EXPECT_EQ(alpha.exit_code, 0) << alpha.err;
  EXPECT_EQ(alpha.out.rfind("P5\n37 11\n255\n", 0), 0u) << alpha.out.substr(0, 20);
}

// One pixel decides the colour type wherever it stands: first or last of a
// row whose width is no multiple of a vector, in the first or last row, and
// by any of its channels.
TEST(PageImageFile, OnePixelAnywhereDecidesTheColourType) {
  const uint32_t w = 53, h = 7;
  struct Case {
    uint32_t x, y;
    size_t channel;
    uint8_t value;
    size_t bytes;
  };
  const Case cases[] = {
      {0, 0, 0, 0x40, 3},      {w - 1, 0, 1, 0x40, 3},  {w - 1, h - 1, 2, 0x40, 3}, {17, 3, 1, 0x41, 3},
      {0, 0, 3, 0xFE, 4},      {w - 1, h - 1, 3, 0, 4}, {31, 5, 3, 0x7F, 4},        {w - 1, 2, 0, 0x80, 1},
  };
  for (const Case& c : cases) {
    // Opaque grey everywhere (R = G = B, varying along the row).
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (size_t i = 0; i < size_t(w) * h; ++i) {
      const uint8_t g = static_cast<uint8_t>(i * 5);
      rgba[4 * i] = rgba[4 * i + 1] = rgba[4 * i + 2] = g;
      rgba[4 * i + 3] = 0xFF;
    }
    const size_t at = (size_t(c.y) * w + c.x) * 4;
    rgba[at + c.channel] = c.value;
    // Changing R alone keeps a grey pixel only when G and B follow it.
    if (c.bytes == 1) rgba[at + 1] = rgba[at + 2] = c.value;
    EXPECT_EQ(png::bytes_per_pixel(rgba.data(), w, h, size_t(w) * 4), c.bytes) << c.x << "," << c.y << " channel " << c.channel;
    auto compact = png::encode_rgba_compact(rgba.data(), w, h, size_t(w) * 4);
    ASSERT_TRUE(compact.ok());
    EXPECT_TRUE(decode_png(compact.value())->pixels == rgba) << c.x << "," << c.y;
  }
}

// Pictures past the size deflated in one call (their rows above 64 MiB) are
// written row by row, in both forms, and decode to the same pixels.
TEST(PageImageFile, TheLargestPicturesKeepEveryPixel) {
  const uint32_t side = 4097;  // (4 * 4097 + 1) * 4097 bytes of rows
  std::vector<uint8_t> rgba(size_t(side) * side * 4, 0xFF);
  // White with coloured, translucent bands: RGBA in both forms.
  for (uint32_t y = 0; y < side; y += 7)
    for (uint32_t x = 0; x < side; ++x) {
      uint8_t* p = &rgba[(size_t(y) * side + x) * 4];
      p[0] = static_cast<uint8_t>(x), p[1] = static_cast<uint8_t>(y), p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = static_cast<uint8_t>(0x80 + (x & 0x7F));
    }
  using Encode = decltype(&png::encode_rgba);
  for (Encode encode : {&png::encode_rgba, &png::encode_rgba_file}) {
    auto written = encode(rgba.data(), side, side, size_t(side) * 4);
    ASSERT_TRUE(written.ok()) << written.error().text;
    EXPECT_EQ(colour_type(written.value()), 6);
    auto back = decode_png(written.value());
    ASSERT_TRUE(back);
    ASSERT_EQ(back->width, side);
    EXPECT_TRUE(back->pixels == rgba);
  }
}

}  // namespace
