// Page rendering: the engine's limits and render, the render commands, and
// pixels compared with poppler's pdftoppm.
#include <cmath>
#include <filesystem>

#include <gtest/gtest.h>

#include "engine/render.h"
#include "src/engine_pool/engine_pool.h"
#include "src/pdf/pages/render.h"
#include "src/util/base64.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_test;
namespace render = kavro_pdf_engine::render;
using nlohmann::json;

namespace {

// Hands back a reference, so there is no way to report a missing library to the caller: a null
// pointer aborts the whole test process. The search directories are set up first so that the
// binding lookup can use them.
const kavro_pdf_engine::bindings::Pdfium& api() {
  ensure_pdfium_search_dirs();
  const auto* p = kavro_pdf_engine::bindings::pdfium();
  if (!p) std::abort();
  return *p;
}

// Undoes the answer's two layers, base64 text to PNG bytes and PNG bytes to pixels. gtest's ASSERT
// macros return void and can't be used in a function that returns a value, so failures are
// recorded with EXPECT, and a PNG that doesn't decode yields an empty Image.
Image decode_data(const json& rendered) {
  auto png = kavro_desktop_lib::base64::decode(rendered["data"].get<std::string>());
  EXPECT_TRUE(png);
  auto img = decode_png(*png);
  EXPECT_TRUE(img);
  return img ? *img : Image{};
}

}  // namespace

// Both limits are inclusive. 10000 x 6400 is exactly 64000000 pixels and passes, and one more row
// gives 64010000 and fails. 10001 x 1 has few pixels but breaks the side limit alone. A zero side
// is a different error, with the load error prefix.
TEST(RenderLimits, DimensionsTable) {
  struct Case {
    uint32_t w, h;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {1, 1, nullptr},
      {10000, 6400, nullptr},
      {6400, 10000, nullptr},
      {10000, 6401, "Render dimensions 10000x6401 exceed limits (max 10000 px per side, 64000000 px total)"},
      {10001, 1, "Render dimensions 10001x1 exceed limits (max 10000 px per side, 64000000 px total)"},
      {0, 0, "PDF load error: Invalid render dimensions 0x0: must be at least 1x1"},
      {5, 0, "PDF load error: Invalid render dimensions 5x0: must be at least 1x1"},
  };
  for (const auto& c : cases) {
    auto r = render::validate_render_dimensions(c.w, c.h);
    if (!c.error) {
      EXPECT_TRUE(r.ok()) << c.w << "x" << c.h;
    } else {
      ASSERT_FALSE(r.ok()) << c.w << "x" << c.h;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
}

// The fraction is dropped, not rounded: 595.28 * 1.5 is 892.92 and gives 892. Zero, negative and
// NaN scales all become 0, which the dimension check then refuses as 0x0. A product too big for 32
// bits sticks at the maximum, because converting such a float directly is undefined in C++.
TEST(RenderLimits, ScaledPixelsTruncateAndSaturate) {
  EXPECT_EQ(render::scaled_pixels_u32(595.28f, 1.5f), 892u);
  EXPECT_EQ(render::scaled_pixels_u32(841.89f, 1.5f), 1262u);
  EXPECT_EQ(render::scaled_pixels_u32(612.f, 0.f), 0u);
  EXPECT_EQ(render::scaled_pixels_u32(612.f, -2.f), 0u);
  EXPECT_EQ(render::scaled_pixels_u32(612.f, std::nanf("")), 0u);
  EXPECT_EQ(render::scaled_pixels_u32(612.f, 1e30f), 4294967295u);
}

TEST(EngineRender, FailuresCarryTheEngineTexts) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("three.pdf"), 3);
  // Page indexes count from zero, so 3 is the first one past a three-page file. In the last row
  // the extra half pixel keeps float rounding from dropping the width to 10000; the height follows
  // as 792 * 10001.5 / 612 = 12943.1, cut to 12943.
  struct Case {
    uint32_t index;
    float scale;
    std::string text;
  } cases[] = {
      {3, 1.f, "Invalid page index 3 (document has 3 pages)"},
      {0, 0.f, "PDF load error: Invalid render dimensions 0x0: must be at least 1x1"},
      {0, -1.f, "PDF load error: Invalid render dimensions 0x0: must be at least 1x1"},
      // 612 x 792 points: 10001 / 612 pixels per point makes the width 10001.
      {0, 10001.5f / 612.f, "Render dimensions 10001x12943 exceed limits (max 10000 px per side, 64000000 px total)"},
  };
  for (const auto& c : cases) {
    auto r = render::render_page_with_bindings(api(), pdf, c.index, c.scale);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().display(), c.text);
  }
  // Only the start of the text is compared: rfind with position 0 can match nowhere but at the
  // beginning. The rest of the message is left open.
  auto missing = render::render_page_with_bindings(api(), dir.file("none.pdf"), 0, 1.f);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display().rfind("PDF load error: ", 0), 0u);
}

TEST(RenderPage, OptionsFormsAndArgumentErrors) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("a.pdf"), 1);
  // Options may come as an object or as an array holding the one field in order. Both forms must
  // lead to the same PNG, and the integer 2 is accepted where a float is expected: 612 * 2 = 1224.
  auto object = invoke("render_page", {{"path", pdf}, {"pageIndex", 0}, {"options", {{"scale", 2}}}});
  auto array = invoke("render_page", {{"path", pdf}, {"pageIndex", 0}, {"options", json::array({2})}});
  ASSERT_TRUE(object.ok) << object.value;
  ASSERT_TRUE(array.ok) << array.value;
  EXPECT_EQ(object.value["data"], array.value["data"]);
  EXPECT_EQ(object.value["width"], 1224);

  // An unknown key is ignored rather than refused. The size stays 612 * 1.5 by 792 * 1.5; had the
  // rotation been applied, the two sides would be swapped.
  auto extra = invoke("render_page",
                      {{"path", pdf}, {"pageIndex", 0}, {"options", {{"scale", 1.5}, {"rotation", 90}}}});
  ASSERT_TRUE(extra.ok);
  EXPECT_EQ(extra.value["width"], 918);
  EXPECT_EQ(extra.value["height"], 1188);

  const std::string head = "invalid args `options` for command `render_page`: ";
  // The array form must have exactly one element, so both an empty and a two-element array fail.
  // Numbers written as strings are not converted.
  struct Case {
    json options;
    std::string reason;
  } cases[] = {
      {json::object(), "missing field `scale`"},
      {json::array(), "invalid length 0, expected struct RenderOptions with 1 element"},
      {json::array({1, 2}), "invalid length 2, expected struct RenderOptions with 1 element"},
      {"x", "invalid type: string \"x\", expected struct RenderOptions"},
      {{{"scale", "2"}}, "invalid type: string \"2\", expected f32"},
  };
  for (const auto& c : cases) {
    auto r = invoke("render_page", {{"path", pdf}, {"pageIndex", 0}, {"options", c.options}});
    ASSERT_FALSE(r.ok) << c.options;
    EXPECT_EQ(r.value, head + c.reason);
  }
  // Both pageIndex and options are left out here, and the error names pageIndex.
  auto no_index = invoke("render_page", {{"path", pdf}});
  EXPECT_EQ(no_index.value, "invalid args `pageIndex` for command `render_page`: command render_page missing required key pageIndex");
}

TEST(RenderPage, AnswerIsAnExactRgbaPngMatchingPdftoppm) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 2;
  shape.images = true;
  write_pdf(dir.file("img.pdf"), shape);
  for (int page = 0; page < 2; ++page) {
    auto r = invoke("render_page", {{"path", dir.file("img.pdf")}, {"pageIndex", page}, {"options", {{"scale", 1.5}}}});
    ASSERT_TRUE(r.ok) << r.value;
    EXPECT_EQ(r.value["page_index"], page);
    auto png = kavro_desktop_lib::base64::decode(r.value["data"].get<std::string>());
    ASSERT_TRUE(png);
    auto header = png_header(*png);
    ASSERT_TRUE(header);
    // The size is checked twice: the JSON fields must agree with the PNG's own header, and the
    // header with the expected 612 x 792 points times 1.5.
    EXPECT_EQ(header->width, r.value["width"].get<uint32_t>());
    EXPECT_EQ(header->height, r.value["height"].get<uint32_t>());
    EXPECT_EQ(header->width, 918u);
    EXPECT_EQ(header->height, 1188u);
    EXPECT_EQ(header->bit_depth, 8);
    EXPECT_EQ(header->color_type, 6);  // RGBA
    Image ours = decode_data(r.value);
    // pdftoppm is given dots per inch while the command takes pixels per point. A point is 1/72
    // inch, so scale 1.5 corresponds to 72 * 1.5 = 108. The tolerance is there because two
    // different renderers need not agree on every pixel.
    auto theirs = pdftoppm_page(dir.file("img.pdf"), page, 108);
    ASSERT_TRUE(theirs);
    EXPECT_LT(pixel_difference(ours, *theirs), 0.02) << "page " << page;
  }
}

TEST(RenderPage, FormFieldsAreDrawn) {
  TempDir dir;
  PdfShape shape;
  shape.form_field = true;
  write_pdf(dir.file("form.pdf"), shape);
  // Checks the fixture itself first, so that a later failure points at the rendering and not at a
  // malformed file.
  ASSERT_TRUE(qpdf_check_clean(dir.file("form.pdf")));
  auto r = invoke("render_page", {{"path", dir.file("form.pdf")}, {"pageIndex", 0}, {"options", {{"scale", 1.0}}}});
  ASSERT_TRUE(r.ok) << r.value;
  // The sample below is the user space point (150, 120), well inside the box. PDF's y axis runs up
  // and image rows run down, so y 120 becomes row 792 - 120 = 672. At scale 1 a point is one
  // pixel, and each pixel takes four bytes, giving offset (672 * 612 + 150) * 4.
  Image ours = decode_data(r.value);
  // The widget's green box sits at 72..272 x 100..140 in user space.
  const uint8_t* inside = &ours.pixels[(static_cast<size_t>(792 - 120) * ours.width + 150) * 4];
  EXPECT_LT(inside[0], 60);
  EXPECT_GT(inside[1], 150);
  EXPECT_LT(inside[2], 60);
  auto theirs = pdftoppm_page(dir.file("form.pdf"), 0, 72);
  ASSERT_TRUE(theirs);
  EXPECT_LT(pixel_difference(ours, *theirs), 0.02);
}

TEST(RenderPage, RotatedAndCroppedPagesLookLikePdftoppm) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 4;
  // One page for each quarter turn, combined with a crop box and a shifted page origin, so a
  // mistake in how rotation and offsets are combined shows up as a picture that differs from
  // pdftoppm's.
  shape.page_rotate = {0, 90, 180, 270};
  shape.crop_box = std::array<double, 4>{40, 250, 500, 760};
  shape.origin_x = 30;
  shape.origin_y = -20;
  write_pdf(dir.file("rot.pdf"), shape);
  for (int page = 0; page < 4; ++page) {
    auto r = invoke("render_page", {{"path", dir.file("rot.pdf")}, {"pageIndex", page}, {"options", {{"scale", 1.0}}}});
    ASSERT_TRUE(r.ok) << r.value;
    Image ours = decode_data(r.value);
    auto theirs = pdftoppm_page(dir.file("rot.pdf"), page, 72);
    ASSERT_TRUE(theirs);
    EXPECT_LT(pixel_difference(ours, *theirs), 0.03) << "page " << page;
  }
}

TEST(RenderPage, SeveralCallsOnOneFileAtOnceAllAnswer) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("eight.pdf"), 8);
  std::vector<std::pair<std::string, json>> calls;
  // Sixteen calls over eight pages, so calls i and i + 8 ask for the same page.
  for (int i = 0; i < 16; ++i)
    calls.push_back({"render_page", {{"path", pdf}, {"pageIndex", i % 8}, {"options", {{"scale", 0.5}}}}});
  auto answers = invoke_concurrently(calls);
  ASSERT_EQ(answers.size(), 16u);
  // Answers must come back in the order of the calls, whatever order they finish in; the
  // page_index check would catch a mix-up. The width is 612 * 0.5 = 306.
  for (int i = 0; i < 16; ++i) {
    ASSERT_TRUE(answers[static_cast<size_t>(i)].ok) << answers[static_cast<size_t>(i)].value;
    EXPECT_EQ(answers[static_cast<size_t>(i)].value["page_index"], i % 8);
    EXPECT_EQ(answers[static_cast<size_t>(i)].value["width"], 306);
  }
  // The same page rendered twice gives the same picture.
  EXPECT_EQ(answers[0].value["data"], answers[8].value["data"]);
}

TEST(RenderPage, FailuresAsKavroErrors) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("three.pdf"), 3);
  auto past = invoke("render_page", {{"path", pdf}, {"pageIndex", 3}, {"options", {{"scale", 1}}}});
  ASSERT_FALSE(past.ok);
  // The whole object is compared, so an added or missing field fails too. The message keeps the
  // zero-based index 3, while the page field counts from one and says 4.
  EXPECT_EQ(past.value, json({{"code", "invalid_page_index"},
                              {"kind", "pdf"},
                              {"message", "Invalid page index 3 (document has 3 pages)"},
                              {"page", 4},
                              {"pageCount", 3}}));
  auto zero = invoke("render_page", {{"path", pdf}, {"pageIndex", 0}, {"options", {{"scale", 0}}}});
  EXPECT_EQ(message_of(zero), "PDF load error: Invalid render dimensions 0x0: must be at least 1x1");
  // The path guard must answer here, with its own message, rather than the PDF loader complaining
  // that the file is no PDF.
  auto guarded = invoke("render_page", {{"path", "/etc/passwd"}, {"pageIndex", 0}, {"options", {{"scale", 1}}}});
  EXPECT_EQ(message_of(guarded), "Accesso negato: il percorso ricade in una zona protetta (/etc)");
}

TEST(PageDimensions, SizesAsPdfiumReportsThem) {
  TempDir dir;
  PdfShape shape;
  shape.pages = 2;
  shape.page_rotate = {0, 90};
  write_pdf(dir.file("r.pdf"), shape);
  auto first = invoke("get_page_dimensions", {{"path", dir.file("r.pdf")}, {"pageIndex", 0}});
  ASSERT_TRUE(first.ok);
  EXPECT_EQ(first.value, json({{"width", 612.0}, {"height", 792.0}}));
  // The reported size takes the page's rotation into account: a quarter turn swaps 612 x 792 into
  // 792 x 612.
  auto turned = invoke("get_page_dimensions", {{"path", dir.file("r.pdf")}, {"pageIndex", 1}});
  EXPECT_EQ(turned.value, json({{"width", 792.0}, {"height", 612.0}}));
  auto past = invoke("get_page_dimensions", {{"path", dir.file("r.pdf")}, {"pageIndex", 2}});
  ASSERT_FALSE(past.ok);
  // Unlike render_page, this command reports a page past the end through PDFium's error code 6,
  // its page error, and not with the "Invalid page index" text.
  EXPECT_NE(message_of(past).find("errore PDFium 6"), std::string::npos) << past.value;
}

// The output may never be the input: the PNG would replace the user's PDF.
// Refused under its own name and under another name of the same file, in
// process and through the engine helpers alike.
TEST(ExportPageImage, NeverWritesOverTheDocumentItDraws) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
  // A hard link is a second path to the same file, so comparing path strings would not notice it;
  // the check has to recognise the file itself.
  std::filesystem::create_hard_link(pdf, dir.file("same.pdf"));
  const std::string before = read_bytes(pdf);
  // The first pass runs with no pool installed, the second with helpers started from the built
  // kavro-invoke program.
  for (bool pooled : {false, true}) {
    if (pooled) {
      kavro_desktop_lib::engine_pool::Settings helpers;
      helpers.executable = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
      kavro_desktop_lib::engine_pool::install(helpers);
    }
    for (const std::string& out : {pdf, dir.file("same.pdf")}) {
      // The checks below are EXPECT, not ASSERT: an early return would skip the uninstall and
      // leave the pool in place for later tests.
      auto r = invoke("export_page_image", {{"path", pdf}, {"pageIndex", 0}, {"scale", 1}, {"outputPath", out}});
      EXPECT_FALSE(r.ok) << out;
      EXPECT_EQ(message_of(r), "Il file di destinazione coincide con il file di origine") << out;
    }
    if (pooled) kavro_desktop_lib::engine_pool::uninstall();
  }
  // Compared once after all four attempts, so a refusal that had already touched the file would
  // still be caught.
  EXPECT_EQ(read_bytes(pdf), before);
}

TEST(ExportPageImage, WritesThePngOrNothing) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("two.pdf"), 2);
  auto ok = invoke("export_page_image",
                   {{"path", pdf}, {"pageIndex", 1}, {"scale", 0.5}, {"outputPath", dir.file("p.png")}});
  ASSERT_TRUE(ok.ok) << ok.value;
  // On success the command answers with the output path itself, and the picture is read back from
  // disk.
  EXPECT_EQ(ok.value, dir.file("p.png"));
  auto header = png_header(read_bytes(dir.file("p.png")));
  ASSERT_TRUE(header);
  EXPECT_EQ(header->width, 306u);
  EXPECT_EQ(header->height, 396u);

  // The destination directory must already exist; it is not created on demand.
  auto no_dir = invoke("export_page_image", {{"path", pdf}, {"pageIndex", 0}, {"scale", 1}, {"outputPath", dir.file("x/p.png")}});
  EXPECT_EQ(message_of(no_dir), "Directory di destinazione non esiste");
  auto past = invoke("export_page_image", {{"path", pdf}, {"pageIndex", 2}, {"scale", 1}, {"outputPath", dir.file("q.png")}});
  EXPECT_EQ(message_of(past), "Invalid page index 2 (document has 2 pages)");
  // A failed render must leave no file behind, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(dir.file("q.png")));
}

TEST(RenderPageInline, RendersAnOpenDocumentWithinTheLimits) {
  TempDir dir;
  std::string pdf = text_pdf(dir.file("two.pdf"), 2);
  // The inline variant works on a document the caller has opened and keeps, instead of opening a
  // path itself.
  auto doc = kavro_pdf_engine::Document::open_file(api(), pdf);
  ASSERT_TRUE(doc.ok());
  auto r = kavro_desktop_lib::pdf::render::render_page_inline(doc.value(), 1, 0.25f);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->width, 153u);
  EXPECT_EQ(r->height, 198u);
  auto img = decode_png(r->png);
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 153);
  auto past = kavro_desktop_lib::pdf::render::render_page_inline(doc.value(), 2, 0.25f);
  ASSERT_FALSE(past.ok());
  EXPECT_NE(past.error().find("errore PDFium 6"), std::string::npos) << past.error();
  // 612 and 792 times 100 give 61200 x 79200, over the limits. The inline path must apply the same
  // check as the command.
  auto huge = kavro_desktop_lib::pdf::render::render_page_inline(doc.value(), 0, 100.f);
  ASSERT_FALSE(huge.ok());
  EXPECT_EQ(huge.error().rfind("Render dimensions 61200x79200", 0), 0u) << huge.error();
  EXPECT_EQ(doc->page_count(), 2);  // still open
}

TEST(Base64, RoundTripsAndRejectsBadText) {
  // The lengths cover all three padding cases: "f" needs two signs, "fo" one, "foo" none. The last
  // entry passes its length explicitly because the leading zero byte would otherwise end the
  // string. Its bytes 00 ff 10 split into the six-bit values 0, 15, 60, 16, which spell AP8Q.
  const std::string cases[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)};
  const char* encoded[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy", "AP8Q"};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(kavro_desktop_lib::base64::encode(cases[i]), encoded[i]);
    // Decoding empty text must succeed with an empty result, which is not the same as the empty
    // optional that signals bad input.
    EXPECT_EQ(kavro_desktop_lib::base64::decode(encoded[i]), cases[i]);
  }
  // Missing padding is refused, as is a character outside the alphabet.
  EXPECT_FALSE(kavro_desktop_lib::base64::decode("Zm9"));
  EXPECT_FALSE(kavro_desktop_lib::base64::decode("Zm9*"));
  // The first two six-bit groups are 62 and 63, the values where the standard alphabet uses + and
  // / and the URL variant uses other signs.
  EXPECT_EQ(kavro_desktop_lib::base64::encode("\xfb\xff"), "+/8=");
}
