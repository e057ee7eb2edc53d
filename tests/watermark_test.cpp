// add_watermark end to end: fonts embedded where they should be (pdffonts),
// text and image where the position says, opacity and rotation visible in
// a render, a second stamp keeping the first, Windows-1252 text.
#include <gtest/gtest.h>

#include <regex>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "annot_fixtures.h"
#include "pdf_fixtures.h"
#include "src/pdf/pages/watermark.h"

using namespace kavro_desktop_lib::pdf::annotations;
using namespace kavro_test;

namespace {

// Builds an opaque, black, unrotated stamp in the centre, and each test then changes just the
// fields it is about. The font family keeps the default of the request unless a test sets it.
WatermarkRequest text_request(const std::string& in, const std::string& out, const std::string& text) {
  WatermarkRequest r;
  r.path = in, r.output_path = out, r.text = text;
  r.font_size = 40, r.opacity = 1, r.rotation = 0, r.color = "#000000", r.position = "center";
  return r;
}

// The box of every non-white pixel, as fractions of the image.
struct Ink {
  // Starts inside out, so the first matching pixel sets all four edges. With no match the box
  // stays inverted and n is 0.
  double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  int n = 0;
};
// Scans every pixel and widens the box around those the predicate accepts. The far edges use x + 1
// and y + 1 so that a single pixel has a size: in an image 100 wide, pixel 10 spans 0.10 to 0.11.
Ink ink(const Image& im, const std::function<bool(const uint8_t*)>& is_ink) {
  Ink k;
  for (int y = 0; y < im.height; ++y)
    for (int x = 0; x < im.width; ++x) {
      // Pixels lie row by row with the channels interleaved. Widening y first keeps the product
      // out of int arithmetic.
      if (!is_ink(&im.pixels[(size_t(y) * im.width + x) * im.channels])) continue;
      k.x0 = std::min(k.x0, double(x) / im.width), k.x1 = std::max(k.x1, double(x + 1) / im.width);
      k.y0 = std::min(k.y0, double(y) / im.height), k.y1 = std::max(k.y1, double(y + 1) / im.height);
      ++k.n;
    }
  return k;
}

// Leaves room for smoothed edges, yet white fails on green and blue, and black fails on red. An
// edge pixel half covered by red, about (255, 128, 128), is already left out.
bool red(const uint8_t* p) { return p[0] > 150 && p[1] < 120 && p[2] < 120; }

// "name type emb" rows of pdffonts.
std::vector<std::array<std::string, 3>> fonts_of(const std::string& pdf) {
  std::vector<std::array<std::string, 3>> rows;
  std::string out = annot_fixtures::output_of({"pdffonts", pdf});
  // With multiline, ^ matches at each row. The encoding column is skipped, and rows of type "CID
  // TrueType" do not match because CID stands between the name and the type.
  std::regex row(R"re(^(\S+)\s+(Type 1|TrueType)\s+\S+\s+(yes|no))re", std::regex::multiline);
  for (auto it = std::sregex_iterator(out.begin(), out.end(), row); it != std::sregex_iterator(); ++it)
    rows.push_back({(*it)[1], (*it)[2], (*it)[3]});
  return rows;
}

}  // namespace

TEST(Watermark, EachFamilyIsDrawnAndEmbeddedWhereItShouldBe) {
  TempDir dir;
  // Two pages, because the text is looked for on page 2: a stamp on the first page alone would not
  // pass.
  const std::string in = text_pdf(dir.file("in.pdf"), 2);
  struct Case {
    const char* family;
    const char* type;
    const char* embedded;
  } cases[] = {
      {"Helvetica", "Type 1", "no"},       {"Times-Roman", "Type 1", "no"},    {"Courier-Bold", "Type 1", "no"},
      {"Arial", "TrueType", "yes"},        {"Arial-Bold", "TrueType", "yes"},  {"Georgia-Italic", "TrueType", "yes"},
      {"Verdana-BoldItalic", "TrueType", "yes"}, {"Trebuchet", "TrueType", "yes"}, {"Impact", "TrueType", "yes"},
      {"Comic Sans", "Type 1", "no"},  // unknown: Helvetica
  };
  for (const auto& c : cases) {
    const std::string out = dir.file(std::string(c.family) + ".pdf");
    auto r = text_request(in, out, "RISERVATO");
    r.font_family = c.family;
    ASSERT_TRUE(add_watermark(r).ok()) << c.family;
    EXPECT_TRUE(qpdf_check_clean(out)) << c.family;
    bool found = false;
    for (const auto& row : fonts_of(out)) {
      // A plain Helvetica row says nothing about the other families, so it counts only in the two
      // cases where the stamp itself should use it.
      if (row[0] == "Helvetica" && std::string(c.family) != "Helvetica" && std::string(c.family) != "Comic Sans") continue;
      // A substring match allows for a prefix or suffix around the family name. Comic Sans is
      // looked up as Helvetica, its fallback. The std::string makes this a comparison of contents
      // and not of pointers.
      if (row[0].find(c.family == std::string("Comic Sans") ? "Helvetica" : c.family) == std::string::npos) continue;
      found = true;
      EXPECT_EQ(row[1], c.type) << c.family;
      EXPECT_EQ(row[2], c.embedded) << c.family;
    }
    // Without this, a listing with no matching row would skip the checks in the loop and pass.
    EXPECT_TRUE(found) << c.family << "\n" << annot_fixtures::output_of({"pdffonts", out});
    EXPECT_NE(pdftotext(out, 2).find("RISERVATO"), std::string::npos) << c.family;
  }
}

TEST(Watermark, FivePositionsOpacityAndRotation) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1);
  struct Case {
    const char* position;
    // The last case, "middle", expects the same centre as "center".
    double fx, fy;  // expected centre, fractions from the top left
  } cases[] = {{"top-left", 0.15, 0.15}, {"top-right", 0.85, 0.15}, {"bottom-left", 0.15, 0.85},
               {"bottom-right", 0.85, 0.85}, {"center", 0.5, 0.5}, {"middle", 0.5, 0.5}};
  for (const auto& c : cases) {
    const std::string out = dir.file(std::string(c.position) + ".pdf");
    auto r = text_request(in, out, "WM");
    r.color = "#ff0000";
    r.position = c.position;
    ASSERT_TRUE(add_watermark(r).ok());
    // The page index counts from 0 here, while pdftotext counts from 1. At 36 dpi a point is half
    // a pixel, so a 612 x 792 page becomes 306 x 396 and a tolerance of 0.03 is about 9 pixels
    // across and 12 down.
    auto im = pdftoppm_page(out, 0, 36);
    ASSERT_TRUE(im);
    Ink k = ink(*im, red);
    // Has to come before the position checks: an empty box has its midpoint at (1 + 0) / 2 = 0.5,
    // which would pass for the centre.
    ASSERT_GT(k.n, 20) << c.position;
    EXPECT_NEAR((k.x0 + k.x1) / 2, c.fx, 0.03) << c.position;
    EXPECT_NEAR((k.y0 + k.y1) / 2, c.fy, 0.03) << c.position;
  }
  // Turned a quarter: the text stands upright, taller than wide.
  {
    auto r = text_request(in, dir.file("turned.pdf"), "WATERMARK");
    r.color = "#ff0000", r.rotation = 90;
    ASSERT_TRUE(add_watermark(r).ok());
    Ink k = ink(*pdftoppm_page(dir.file("turned.pdf"), 0, 36), red);
    // The box is in fractions of two different lengths, so each side is scaled back to points
    // before height and width are compared.
    EXPECT_GT((k.y1 - k.y0) * 792, 2 * (k.x1 - k.x0) * 612);
    // Centred on an estimate of the text's width, so capitals sit a little off.
    EXPECT_NEAR((k.y0 + k.y1) / 2, 0.5, 0.06);
    EXPECT_NEAR((k.x0 + k.x1) / 2, 0.5, 0.03);
  }
  // Opacity: red at 0.4 over white paper.
  {
    auto r = text_request(in, dir.file("faint.pdf"), "MMMM");
    r.font_size = 120, r.color = "#ff0000", r.opacity = 0.4f;
    ASSERT_TRUE(add_watermark(r).ok());
    auto im = *pdftoppm_page(dir.file("faint.pdf"), 0, 36);
    int faint = 0, solid = 0;
    for (size_t i = 0; i + 2 < im.pixels.size(); i += im.channels) {
      const uint8_t* p = &im.pixels[i];
      // Red at 0.4 leaves 60 % of the white in green and blue: 255 x 0.6 = 153, while the red
      // channel stays at 255.
      if (p[0] > 240 && std::abs(p[1] - 153) < 20 && std::abs(p[2] - 153) < 20) ++faint;
      // Full red would show up here if the opacity were ignored.
      if (p[0] > 200 && p[1] < 60) ++solid;
    }
    EXPECT_GT(faint, 200);
    EXPECT_EQ(solid, 0);
  }
}

TEST(Watermark, ImagesAndTurnedPages) {
  TempDir dir;
  PdfShape turned;
  // A quarter turn shows the page as landscape, so "top-left" has to follow the page as seen and
  // not its unrotated axes.
  turned.page_rotate = {90};
  const std::string in = dir.file("in.pdf");
  write_pdf(in, turned);
  // 80 x 40 px, red with a transparent border of 10 px.
  std::string png = annot_fixtures::png_rgba(80, 40, [](int x, int y) {
    // Colours are packed as RGBA with alpha in the low byte. Opaque red covers x 10 to 69 and y 10
    // to 29, that is 60 x 20 pixels.
    return x < 10 || x >= 70 || y < 10 || y >= 30 ? 0x00000000u : 0xff0000ffu;
  });
  // The request carries both a text and an image. The image is drawn and the text must not appear.
  WatermarkRequest r = text_request(in, dir.file("img.pdf"), "ignored");
  r.image_base64 = annot_fixtures::base64(png);
  // At one point per pixel, scale 2 makes the image 160 x 80 pt and its red part 120 x 40 pt.
  r.scale = 2;
  r.position = "top-left";
  ASSERT_TRUE(add_watermark(r).ok());
  EXPECT_TRUE(qpdf_check_clean(dir.file("img.pdf")));
  EXPECT_EQ(pdftotext(dir.file("img.pdf"), 1).find("ignored"), std::string::npos);
  // At 72 dpi one pixel is one point, so the sizes below can be read directly in points.
  auto im = *pdftoppm_page(dir.file("img.pdf"), 0, 72);  // 792 x 612 as shown
  Ink k = ink(im, red);
  // 120 x 40 pt of red (the border is transparent), centred at 15 % / 15 % of the page as shown.
  EXPECT_NEAR((k.x1 - k.x0) * im.width, 120, 3);
  EXPECT_NEAR((k.y1 - k.y0) * im.height, 40, 3);
  // The transparent border is equally wide on all sides, so the centre of the red part is also the
  // centre of the image.
  EXPECT_NEAR((k.x0 + k.x1) / 2, 0.15, 0.01);
  EXPECT_NEAR((k.y0 + k.y1) / 2, 0.15, 0.01);
  Ink dark = ink(im, [](const uint8_t* p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; });
  EXPECT_GT(dark.y0, 0.05) << "no black frame from the transparent border";

  // Bad images: their own messages, nothing written.
  r.output_path = dir.file("bad.pdf");
  // Fails while decoding. The next string is valid base64 whose bytes are no image, so it gets one
  // step further and has its own message.
  r.image_base64 = "not base64!";
  auto e1 = add_watermark(r);
  ASSERT_FALSE(e1.ok());
  // rfind with position 0 tests for a prefix, which leaves the detail after the colon free.
  EXPECT_EQ(e1.error().message().rfind("Decodifica immagine fallita: ", 0), 0u);
  r.image_base64 = annot_fixtures::base64("plain text, no image");
  auto e2 = add_watermark(r);
  ASSERT_FALSE(e2.ok());
  EXPECT_EQ(e2.error().message().rfind("Immagine non valida: ", 0), 0u);
  // Both failing runs used this path, so neither may leave a file behind.
  EXPECT_FALSE(std::filesystem::exists(dir.file("bad.pdf")));
}

TEST(Watermark, SecondStampKeepsTheFirstAndTextUsesWindows1252) {
  TempDir dir;
  // All three stamps read and write this same file, so each one meets the resources left by those
  // before it.
  const std::string path = text_pdf(dir.file("doc.pdf"), 1);
  auto first = text_request(path, path, "PRIMA");
  // Each stamp gets a corner of its own, so the texts do not overlap when they are extracted.
  first.opacity = 0.3f, first.position = "top-left";
  ASSERT_TRUE(add_watermark(first).ok());
  // UTF-8 for an e grave, the euro sign and curly quotes. All of them exist in Windows-1252, so a
  // simple font can carry them.
  auto second = text_request(path, path, "Caff\xc3\xa8 5\xe2\x82\xac \xe2\x80\x9cok\xe2\x80\x9d");
  second.opacity = 0.9f, second.position = "bottom-right", second.font_family = "Arial";
  ASSERT_TRUE(add_watermark(second).ok());
  // Text outside Windows-1252: a font of its own, beside the first two.
  auto third = text_request(path, path, "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe2\x82\xac \xc4\x8c\xc5\xbd");
  third.position = "top-right";
  ASSERT_TRUE(add_watermark(third).ok());
  EXPECT_TRUE(qpdf_check_clean(path));
  const std::string text = pdftotext(path, 1);
  EXPECT_NE(text.find("PRIMA"), std::string::npos) << text;
  EXPECT_NE(text.find("Caff\xc3\xa8 5\xe2\x82\xac \xe2\x80\x9cok\xe2\x80\x9d"), std::string::npos) << text;
  EXPECT_NE(text.find("\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe2\x82\xac \xc4\x8c\xc5\xbd"), std::string::npos) << text;
  QPDF q;
  q.processFile(path.c_str());
  auto res = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Resources");
  auto gs = res.getKey("/ExtGState");
  // The second stamp must take a new name. If it reused /KavroWmGs, the first stamp would be drawn
  // at 0.9 instead of 0.3.
  ASSERT_TRUE(gs.hasKey("/KavroWmGs") && gs.hasKey("/KavroWmGs2")) << gs.unparse();
  EXPECT_FLOAT_EQ(gs.getKey("/KavroWmGs").getKey("/ca").getNumericValue(), 0.3f);
  EXPECT_FLOAT_EQ(gs.getKey("/KavroWmGs2").getKey("/ca").getNumericValue(), 0.9f);
  auto fonts = res.getKey("/Font");
  // Font names are numbered from 1, whereas the first graphics state has no number.
  EXPECT_EQ(fonts.getKey("/KavroWmF1").getKey("/BaseFont").getName(), "/Helvetica");
  EXPECT_EQ(fonts.getKey("/KavroWmF2").getKey("/BaseFont").getName(), "/Arial");
  // A composite font, since a simple one reaches only 256 codes.
  EXPECT_EQ(fonts.getKey("/KavroWmF3").getKey("/Subtype").getName(), "/Type0");
}

// Text the standard fonts cannot carry is written with an embedded subset of
// the family's look that holds it (DejaVu Sans where that face lacks a
// character), with a /ToUnicode map: readers give the text back.
TEST(Watermark, TextOutsideWindows1252KeepsEveryCharacter) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1);
  struct Case {
    const char* family;
    // The Courier text is split into two literals because a hex escape takes every hex digit that
    // follows: the d would otherwise become part of \xb3.
    const char* text;
    // The face expected in the file, which need not be the family's usual one: the Greek text
    // asked for in Verdana ends up in DejaVuSans.
    const char* face;
  } cases[] = {
      {"Helvetica", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe2\x82\xac \xc4\x8c\xc5\xbd", "LiberationSans-Regular"},
      {"Times-Bold", "\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82", "LiberationSerif-Bold"},
      {"Courier", "\xc5\x81\xc3\xb3" "d\xc5\xba", "LiberationMono-Regular"},
      {"Verdana", "\xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1", "DejaVuSans"},
      {"Comic Sans", "\xc4\x8c\xc5\xbd", "LiberationSans-Regular"},
      {"Helvetica", "\xd4\xb2\xd5\xa1\xd6\x80\xd5\xa5\xd6\x82", "DejaVuSans"},  // Armenian: not in Liberation
  };
  for (const auto& c : cases) {
    // Two faces occur twice in the table, so the family is part of the name to keep the outputs
    // apart.
    const std::string out = dir.file(std::string(c.face) + c.family + ".pdf");
    auto r = text_request(in, out, c.text);
    r.font_family = c.family;
    ASSERT_TRUE(add_watermark(r).ok()) << c.family;
    EXPECT_TRUE(qpdf_check_clean(out)) << c.family;
    EXPECT_NE(pdftotext(out, 1).find(c.text), std::string::npos) << c.family << ": " << pdftotext(out, 1);
    // pdffonts: "ABCDEF+name  CID TrueType  Identity-H  emb sub uni ..."
    const std::string fonts = annot_fixtures::output_of({"pdffonts", out});
    std::smatch row;
    // Six capitals and a plus sign are the tag of a subset font. The groups catch the "emb" and
    // "uni" columns and skip "sub" between them.
    ASSERT_TRUE(std::regex_search(fonts, row, std::regex(std::string("\n[A-Z]{6}\\+") + c.face +
                                                         R"(\s+CID TrueType\s+Identity-H\s+(\S+)\s+\S+\s+(\S+))")))
        << c.family << "\n" << fonts;
    EXPECT_EQ(row[1], "yes") << "embedded: " << c.family;
    EXPECT_EQ(row[2], "yes") << "ToUnicode: " << c.family;
  }
}

TEST(Watermark, CommandChecksBeforeReading) {
  TempDir dir;
  // Not a readable PDF, so an error about the missing text shows that the request was checked
  // before the file was parsed.
  write_bytes(dir.file("not.pdf"), "not a pdf");
  auto invoke = [&](const std::string& args) {
    return run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "add_watermark", args});
  };
  // Starts with a comma and ends with the closing brace, so the JSON pieces put before it must
  // stay open.
  const std::string common = R"(,"fontSize":40,"opacity":0.5,"rotation":45,"color":"#888888","position":"center"})";
  auto none = invoke(R"({"path":")" + dir.file("not.pdf") + R"(","outputPath":")" + dir.file("o.pdf") + R"(","watermarkText":"")" + common);
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.out.find("no_text_or_image"), std::string::npos) << none.out;
  EXPECT_NE(none.out.find("Nessun testo o immagine forniti"), std::string::npos);
  // Two things are wrong here: there is no text or image, and the output lies under /etc. The
  // error must not be the one about the text, so another check has to come first.
  auto guarded = invoke(R"({"path":")" + dir.file("not.pdf") + R"(","outputPath":"/etc/o.pdf")" + common);
  EXPECT_EQ(guarded.exit_code, 1);
  EXPECT_EQ(guarded.out.find("no_text_or_image"), std::string::npos) << guarded.out;
  // In place, the input is read whole before it is replaced.
  const std::string doc = text_pdf(dir.file("doc.pdf"), 3);
  auto ok = invoke(R"({"path":")" + doc + R"(","outputPath":")" + doc + R"(","watermarkText":"BOZZA","fontFamily":"Georgia")" + common);
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  // A command without a result prints JSON null.
  EXPECT_EQ(ok.out, "null\n");
  EXPECT_EQ(pdfinfo_pages(doc), 3);
  // Page 3 is the last one, so the stamp has to reach the end of the document. With -raw the text
  // comes in content order and not in layout order.
  std::string page3 = annot_fixtures::output_of({"pdftotext", "-raw", "-f", "3", "-l", "3", doc, "-"});
  // Text turned by 45 degrees can come out broken over several lines, so the whitespace is dropped
  // to join the letters again. The cast is needed because isspace is undefined for negative char
  // values.
  std::erase_if(page3, [](char ch) { return std::isspace(static_cast<unsigned char>(ch)); });
  EXPECT_NE(page3.find("BOZZA"), std::string::npos) << "the turned text, read in content order";
  // A failing run in place leaves the document as it was.
  const std::string before = read_bytes(doc);
  // "@@@@" is not base64, so the run fails on the image although input and output are the same
  // valid document.
  auto bad = invoke(R"({"path":")" + doc + R"(","outputPath":")" + doc + R"(","watermarkImage":"@@@@")" + common);
  EXPECT_EQ(bad.exit_code, 1);
  // Compares bytes and not pages, so even a rewrite with the same content would be noticed.
  EXPECT_EQ(read_bytes(doc), before);
}
