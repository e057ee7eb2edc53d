// apply_redactions end to end: the covered words are gone from the file
// (pdftotext), the pixels under the boxes are black and the rest unchanged
// (pdfimages, pdftoppm), on every page geometry the viewer can show.
#include <gtest/gtest.h>

#include <regex>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "annot_fixtures.h"
#include "pdf_fixtures.h"
#include "src/pdf/redaction/redact.h"
#include "src/pdf/fonts/watermark_font.h"
#include "src/util/fs_util.h"

using namespace kavro_desktop_lib::pdf::annotations;
using namespace kavro_test;
using annot_fixtures::WordBox;

namespace {

RedactionArea area_over(const WordBox& w, double pad = 1) {
  RedactionArea a;
  a.page = 0;
  a.x = (w.x_min - pad) / w.page_width;
  a.y = (w.y_min - pad) / w.page_height;
  a.width = (w.x_max - w.x_min + 2 * pad) / w.page_width;
  a.height = (w.y_max - w.y_min + 2 * pad) / w.page_height;
  a.color = "#000000";
  return a;
}

// Helvetica's widths (Liberation Sans keeps them) as /Widths entries, so
// that the text remover measures the glyphs as the viewer draws them.
QPDFObjectHandle helvetica_widths() {
  auto face = kavro_desktop_lib::fs_util::read_file(*watermark_font_file("Arial"));
  auto w = truetype_winansi_widths(*face);
  auto arr = QPDFObjectHandle::newArray();
  for (int v : *w) arr.appendItem(QPDFObjectHandle::newInteger(v));
  return arr;
}

void add_widths(QPDFObjectHandle font) {
  font.replaceKey("/FirstChar", QPDFObjectHandle::newInteger(32));
  font.replaceKey("/LastChar", QPDFObjectHandle::newInteger(255));
  font.replaceKey("/Widths", helvetica_widths());
}

// The fixture's text pages with /Widths on their fonts.
void write_measured_pdf(const std::string& path, const PdfShape& shape) {
  write_pdf(path + ".base", shape);
  QPDF q;
  q.processFile((path + ".base").c_str());
  for (auto& obj : q.getAllObjects())
    if (obj.isDictionary() && obj.getKey("/Type").isNameAndEquals("/Font")) add_widths(obj);
  QPDFWriter w(q, path.c_str());
  w.write();
}

// The pictures of a 1-based page as pdfimages writes them out.
std::vector<Image> page_images(const std::string& pdf, int page) {
  TempDir x;
  const std::string p = std::to_string(page);
  run_command({"pdfimages", "-png", "-f", p, "-l", p, pdf, x.file("im")});
  std::vector<Image> out;
  for (int i = 0;; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "im-%03d.png", i);
    auto png = decode_png(read_bytes(x.file(name)));
    if (!png) break;
    out.push_back(*png);
  }
  return out;
}

// A searchable scan: one picture over the whole US-Letter page, stored as
// `filter` over `data`, under invisible text "secret" at 100, 700 (12 pt).
void write_scan(const std::string& path, const std::string& data, const std::string& filter, int w, int h) {
  QPDF q;
  q.emptyPDF();
  auto image = q.newStream(data);
  image.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  image.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  image.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(w));
  image.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(h));
  image.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceRGB"));
  image.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  image.getDict().replaceKey("/Filter", QPDFObjectHandle::parse(filter));
  auto font = q.makeIndirectObject(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  add_widths(font);
  auto res = QPDFObjectHandle::newDictionary();
  res.replaceKey("/XObject", QPDFObjectHandle::parse("<< >>"));
  res.getKey("/XObject").replaceKey("/Im0", image);
  res.replaceKey("/Font", QPDFObjectHandle::parse("<< >>"));
  res.getKey("/Font").replaceKey("/F1", font);
  auto page = q.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>"));
  page.replaceKey("/Resources", res);
  page.replaceKey("/Contents",
                  q.newStream(std::string("q 612 0 0 792 0 0 cm /Im0 Do Q BT 3 Tr /F1 12 Tf 100 700 Td (secret) Tj ET")));
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(page), false);
  QPDFWriter writer(q, path.c_str());
  writer.setStreamDataMode(qpdf_s_preserve);
  writer.write();
}

// The box over "secret" of write_scan: 98..138 x 697..711 pt.
RedactionArea scan_word_area() {
  RedactionArea a;
  a.page = 0, a.x = 98 / 612.0, a.y = (792 - 711) / 792.0, a.width = 40 / 612.0, a.height = 14 / 792.0;
  a.color = "#000000";
  a.label = "email";
  return a;
}

}  // namespace

TEST(Redaction, CoveredWordsLeaveTheFileOnEveryGeometry) {
  struct Case {
    const char* name;
    PdfShape shape;
  };
  std::vector<Case> cases;
  cases.push_back({"plain", {}});
  {
    PdfShape s;
    s.page_rotate = {90};
    cases.push_back({"rotated 90", s});
  }
  {
    PdfShape s;
    s.page_rotate = {270};
    cases.push_back({"rotated 270", s});
  }
  {
    PdfShape s;
    s.crop_box = std::array<double, 4>{50, 400, 400, 760};
    cases.push_back({"crop box", s});
  }
  {
    PdfShape s;
    s.origin_x = 100, s.origin_y = 100;
    cases.push_back({"box origin", s});
  }
  {
    PdfShape s;
    s.inherit = true;
    s.indirect_boxes = true;
    s.root_rotate = 180;
    cases.push_back({"inherited indirect box, inherited rotation", s});
  }
  for (const auto& c : cases) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_measured_pdf(in, c.shape);
    auto beta = annot_fixtures::word_box(in, "beta");
    ASSERT_TRUE(beta) << c.name;
    RedactionArea a = area_over(*beta);
    ASSERT_TRUE(apply_redactions(in, out, {a}).ok()) << c.name;
    std::string text = pdftotext(out, 1);
    EXPECT_EQ(text.find("beta"), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("alpha"), std::string::npos) << c.name << ": the rest of the run stays";
    EXPECT_NE(text.find("gamma"), std::string::npos) << c.name;
    EXPECT_NE(text.find("Kavro page 1"), std::string::npos) << c.name;
    std::string report;
    EXPECT_TRUE(qpdf_check_clean(out, &report)) << c.name << report;
    // The box is painted where the word was, as the page shows it.
    auto img = pdftoppm_page(out, 0, 72);
    ASSERT_TRUE(img) << c.name;
    int cx = int((beta->x_min + beta->x_max) / 2), cy = int((beta->y_min + beta->y_max) / 2);
    const uint8_t* px = &img->pixels[(size_t(cy) * img->width + cx) * img->channels];
    EXPECT_LT(px[0] + px[1] + px[2], 60) << c.name << " at " << cx << "," << cy;
    // The old content stream is not in the file any more.
    EXPECT_EQ(annot_fixtures::qdf_text(out).find("alpha beta gamma"), std::string::npos) << c.name;
  }
}

TEST(Redaction, TextInsideFormXObjects) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  {
    QPDF q;
    q.emptyPDF();
    auto font = q.makeIndirectObject(QPDFObjectHandle::parse(
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
    add_widths(font);
    auto form = q.newStream(std::string("BT /F1 14 Tf 10 10 Td (secret words here) Tj ET"));
    form.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
    form.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
    form.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 300 40]"));
    auto fres = QPDFObjectHandle::newDictionary();
    fres.replaceKey("/Font", QPDFObjectHandle::newDictionary());
    fres.getKey("/Font").replaceKey("/F1", font);
    form.getDict().replaceKey("/Resources", fres);
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    auto res = QPDFObjectHandle::parse("<< /XObject << >> >>");
    res.getKey("/XObject").replaceKey("/Fm1", form);
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", q.newStream(std::string("q 1 0 0 1 100 600 cm /Fm1 Do Q")));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    QPDFWriter w(q, in.c_str());
    w.write();
  }
  auto word = annot_fixtures::word_box(in, "words");
  ASSERT_TRUE(word);
  ASSERT_TRUE(apply_redactions(in, out, {area_over(*word)}).ok());
  std::string text = pdftotext(out, 1);
  EXPECT_EQ(text.find("words"), std::string::npos) << text;
  EXPECT_NE(text.find("secret"), std::string::npos) << text;
  EXPECT_TRUE(qpdf_check_clean(out));
}

TEST(Redaction, PixelsUnderTheBoxTurnBlackOnJpegFlateAndSharedImages) {
  TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  {
    PdfShape s;
    s.pages = 2;
    s.images = true;
    write_pdf(dir.file("base.pdf"), s);
    // Page 2 draws page 1's Flate image as well: one object, two pages.
    QPDF q;
    q.processFile(dir.file("base.pdf").c_str());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    auto im2 = pages[0].getObjectHandle().getKey("/Resources").getKey("/XObject").getKey("/Im2");
    auto p2 = pages[1].getObjectHandle();
    auto res = p2.getKey("/Resources").isIndirect() ? p2.getKey("/Resources").shallowCopy() : p2.getKey("/Resources");
    auto xo = QPDFObjectHandle::newDictionary();
    xo.replaceKey("/Im2", im2);
    res.replaceKey("/XObject", xo);
    p2.replaceKey("/Resources", res);
    pages[1].addPageContents(q.newStream(std::string("q 160 0 0 120 300 300 cm /Im2 Do Q")), false);
    QPDFWriter w(q, in.c_str());
    w.write();
  }
  // The left halves of both images on page 1 (72..152 and 300..380, y 300..420).
  auto half = [](double x) {
    RedactionArea a;
    a.page = 0, a.x = x / 612, a.y = (792 - 420) / 792.0, a.width = 80 / 612.0, a.height = 120 / 792.0;
    a.color = "#000000";
    return a;
  };
  ASSERT_TRUE(apply_redactions(in, out, {half(72), half(300)}).ok());
  EXPECT_TRUE(qpdf_check_clean(out));

  auto before = page_images(in, 1), after = page_images(out, 1), shared = page_images(out, 2);
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  for (int k = 0; k < 2; ++k) {
    const Image &b = before[k], &a = after[k];
    ASSERT_EQ(a.width, 64);
    double left = 0, right_diff = 0;
    int nl = 0, nr = 0;
    for (int y = 0; y < a.height; ++y)
      for (int x = 0; x < a.width; ++x) {
        const uint8_t* pa = &a.pixels[(size_t(y) * a.width + x) * a.channels];
        const uint8_t* pb = &b.pixels[(size_t(y) * b.width + x) * b.channels];
        if (x < 32) left += pa[0] + pa[1] + pa[2], ++nl;
        if (x >= 35) right_diff += std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]), ++nr;
      }
    EXPECT_LT(left / nl, 6) << "image " << k << ": the covered half is black";
    EXPECT_LT(right_diff / nr, k == 0 ? 12 : 0.01) << "image " << k << ": the rest keeps its pixels";
  }
  // The JPEG's original pixels are not in the file any more; the Flate
  // original stays for page 2, beside page 1's blanked copy.
  std::string qdf = annot_fixtures::qdf_text(out);
  size_t image_objects = 0;
  for (size_t at = qdf.find("/Subtype /Image"); at != std::string::npos; at = qdf.find("/Subtype /Image", at + 1))
    ++image_objects;
  EXPECT_EQ(image_objects, 3u);
  // Page 2 still draws the Flate image as it was.
  ASSERT_EQ(shared.size(), 1u);
  EXPECT_EQ(pixel_difference(shared[0], before[1], 0), 0);
  // And the render agrees: black under the box on page 1, the image on page 2.
  auto r1 = pdftoppm_page(out, 0, 72), r2 = pdftoppm_page(out, 1, 72);
  ASSERT_TRUE(r1 && r2);
  auto at = [](const Image& im, int x, int y) { return &im.pixels[(size_t(y) * im.width + x) * im.channels]; };
  EXPECT_LT(at(*r1, 320, 432)[0], 20);
  EXPECT_GT(at(*r2, 320, 432)[1], 150) << "page 2's copy keeps its green channel (200)";
}

TEST(Redaction, OverlayLabelsCopiesAndFailures) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 5), out = dir.file("out.pdf");
  const std::string original = read_bytes(in);
  // No areas: a byte copy, or nothing at all in place.
  ASSERT_TRUE(apply_redactions(in, out, {}).ok());
  EXPECT_EQ(read_bytes(out), original);
  ASSERT_TRUE(apply_redactions(in, in, {}).ok());
  EXPECT_EQ(read_bytes(in), original);

  // An area on a page the document lacks fails the command, naming the first
  // such page; nothing is written, not even the areas that could apply.
  RedactionArea a;
  a.page = 1, a.x = 0.1, a.y = 0.1, a.width = 0.5, a.height = 0.05, a.color = "#000000", a.label = "RISERVATO";
  RedactionArea title = a;
  title.y = 0.05, title.width = 0.8, title.height = 0.1, title.label.reset();
  for (uint32_t page : {5u, 7u, 199u}) {
    RedactionArea missing = a;
    missing.page = page;
    RedactionArea further = a;
    further.page = page + 3;
    auto refused = apply_redactions(in, out, {further, missing, a, title});
    ASSERT_FALSE(refused.ok()) << page;
    EXPECT_EQ(refused.error().message(), "Pagina " + std::to_string(page + 1) + " non valida (totale: 5)");
    EXPECT_EQ(read_bytes(out), original) << page;
  }
  // The areas on the document's own pages apply, in place.
  ASSERT_TRUE(apply_redactions(in, in, {a, title}).ok());
  EXPECT_TRUE(qpdf_check_clean(in));
  EXPECT_EQ(pdfinfo_pages(in), 5);
  std::string text = pdftotext(in, 2);
  EXPECT_NE(text.find("RISERVATO"), std::string::npos) << text;
  EXPECT_EQ(text.find("Kavro page 2"), std::string::npos) << text;
  EXPECT_EQ(text.find("alpha"), std::string::npos) << text;
  EXPECT_NE(pdftotext(in, 1).find("Kavro page 1"), std::string::npos);
  // The box is the page's; its label is drawn in Helvetica of our own.
  std::string qdf = annot_fixtures::qdf_text(in);
  EXPECT_NE(qdf.find("0.000 0.000 0.000 rg\n61.20 673.20 306.00 39.60 re\nf\nBT\n1 1 1 rg\n/KavroFlatF1 12.0 Tf\n181.80 689.40 Td\n"),
            std::string::npos);

  // Failures leave the target untouched.
  const std::string before = read_bytes(in);
  write_bytes(dir.file("bad.pdf"), "not a pdf");
  auto bad = apply_redactions(dir.file("bad.pdf"), in, {a});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message().rfind("Caricamento fallito: ", 0), 0u) << bad.error().message();
  EXPECT_EQ(read_bytes(in), before);
  auto guarded = apply_redactions(in, "/etc/kavro-out.pdf", {a});
  EXPECT_FALSE(guarded.ok());

  // A page whose content cannot be decoded fails the whole command; nothing is written.
  {
    QPDF q;
    q.processFile(in.c_str());
    auto page = QPDFPageDocumentHelper(q).getAllPages()[1].getObjectHandle();
    auto broken = q.newStream(std::string("not zlib"));
    broken.getDict().replaceKey("/Filter", QPDFObjectHandle::newName("/FlateDecode"));
    page.replaceKey("/Contents", broken);
    const std::string broken_path = dir.file("broken.pdf");  // QPDFWriter keeps the pointer until write()
    QPDFWriter w(q, broken_path.c_str());
    w.setStreamDataMode(qpdf_s_preserve);
    w.write();
  }
  auto undecodable = apply_redactions(dir.file("broken.pdf"), dir.file("never.pdf"), {a});
  ASSERT_FALSE(undecodable.ok());
  EXPECT_EQ(undecodable.error().message().rfind("Analisi contenuto pagina per redazione fallita: ", 0), 0u)
      << undecodable.error().message();
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.pdf")));
}

TEST(Redaction, CommandDecodesItsAreas) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 1), out = dir.file("out.pdf");
  auto invoke = [&](const std::string& args) {
    return run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "apply_redactions", args});
  };
  auto ok = invoke(R"({"path":")" + in + R"(","outputPath":")" + out +
                   R"(","redactions":[{"page":0,"x":0.1,"y":0.05,"width":0.8,"height":0.1,"color":"#000000","label":null},
                                      [0,0.1,0.1,0.1,0.1,"#ff0000",null]]})");
  EXPECT_EQ(ok.exit_code, 0) << ok.out << ok.err;
  EXPECT_EQ(ok.out, "null\n");
  EXPECT_EQ(pdftotext(out, 1).find("Kavro page 1"), std::string::npos);
  auto bad = invoke(R"({"path":")" + in + R"(","outputPath":")" + out + R"(","redactions":[[0,0.1,0.1,0.1,0.1,"#ff0000"]]})");
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("invalid length 6, expected struct RedactionArea with 7 elements"), std::string::npos) << bad.out;
  auto neg = invoke(R"({"path":")" + in + R"(","outputPath":")" + out + R"(","redactions":[{"page":-1,"x":0,"y":0,"width":1,"height":1,"color":"#000"}]})");
  EXPECT_EQ(neg.exit_code, 1);
}

// A scan whose JPEG is stored under a second filter keeps its picture: only
// the pixels under the box turn black, and the answer reports no loss.
TEST(Redaction, ScanWhoseJpegSitsUnderFlateKeepsItsPicture) {
  TempDir dir;
  const std::string in = dir.file("scan.pdf"), out = dir.file("out.pdf");
  write_scan(in, flate(make_jpeg(306, 396, 92, 3)), "[/FlateDecode /DCTDecode]", 306, 396);
  ASSERT_NE(pdftotext(in, 1).find("secret"), std::string::npos);

  auto answer = invoke("apply_redactions", {{"path", in}, {"outputPath", out},
                                            {"redactions", nlohmann::json::array({{{"page", 0},
                                                                                   {"x", 98 / 612.0},
                                                                                   {"y", 81 / 792.0},
                                                                                   {"width", 40 / 612.0},
                                                                                   {"height", 14 / 792.0},
                                                                                   {"color", "#000000"},
                                                                                   {"label", nullptr}}})}});
  ASSERT_TRUE(answer.ok) << answer.value.dump();
  EXPECT_TRUE(answer.value.is_null()) << answer.value.dump();
  EXPECT_TRUE(qpdf_check_clean(out));
  EXPECT_EQ(pdftotext(out, 1).find("secret"), std::string::npos);

  auto before = page_images(in, 1), after = page_images(out, 1);
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(after.size(), 1u);
  const Image &b = before[0], &a = after[0];
  ASSERT_EQ(a.width, 306);
  ASSERT_EQ(a.height, 396);
  // The picture is 2 pt a pixel: the box (grown by half a point) covers
  // columns 48..69 and rows 40..48 of it.
  double inside = 0, outside_diff = 0;
  int ni = 0, no = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      const uint8_t* pa = &a.pixels[(size_t(y) * a.width + x) * a.channels];
      const uint8_t* pb = &b.pixels[(size_t(y) * b.width + x) * b.channels];
      if (x >= 50 && x < 68 && y >= 41 && y < 47) inside += pa[0] + pa[1] + pa[2], ++ni;
      if (x < 44 || x >= 74 || y < 36 || y >= 53)
        outside_diff += std::abs(pa[0] - pb[0]) + std::abs(pa[1] - pb[1]) + std::abs(pa[2] - pb[2]), ++no;
    }
  EXPECT_LT(inside / ni, 6) << "the pixels under the box are black";
  // Re-encoding a JPEG (at quality 90) moves each sample by a few steps.
  EXPECT_LT(outside_diff / no / 3, 6) << "every pixel outside the box keeps its value";
  // The page as shown: the picture, not a black page.
  auto shown = pdftoppm_page(out, 0, 36), original = pdftoppm_page(in, 0, 36);
  ASSERT_TRUE(shown && original);
  EXPECT_LT(pixel_difference(*shown, *original), 0.02);
}

// A picture no decoder here can read still loses everything under the box,
// as a black placeholder, and the answer names its page and picture.
TEST(Redaction, UnreadablePictureIsNamedInTheAnswer) {
  TempDir dir;
  const std::string in = dir.file("scan.pdf"), out = dir.file("out.pdf");
  write_scan(in, "not a JPEG 2000 codestream", "/JPXDecode", 306, 396);
  auto replaced = apply_redactions(in, out, {scan_word_area()});
  ASSERT_TRUE(replaced.ok()) << replaced.error().message();
  EXPECT_EQ(*replaced, (std::vector<ReplacedImage>{{1, "Im0"}}));
  EXPECT_EQ(redaction_answer(*replaced),
            nlohmann::json::parse(R"({"replaced_images":[{"page":1,"image":"Im0"}]})"));
  EXPECT_TRUE(redaction_answer({}).is_null());
  EXPECT_EQ(pdftotext(out, 1).find("secret"), std::string::npos);
}

namespace {

// A page whose content fills rectangles with a tiling pattern (cells 200 ×
// 40, placed at 100, 500 by the pattern's matrix) whose cell shows
// "SECRET" at 5, 15 of the cell; each entry of `paintings` is drawn inside
// a q ... Q of its own. Also "visibile" in the
// page's own text at 100, 700. Streams are written unfiltered.
void write_pattern_page(const std::string& path, const std::vector<std::string>& paintings) {
  QPDF q;
  q.emptyPDF();
  auto font = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  add_widths(font);
  auto cell = q.newStream(std::string("BT /F1 12 Tf 5 15 Td (SECRET) Tj ET"));
  cell.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/Pattern"));
  for (const char* entry : {"/PatternType 1", "/PaintType 1", "/TilingType 1", "/XStep 200", "/YStep 40"}) {
    std::string e(entry);
    size_t space = e.find(' ');
    cell.getDict().replaceKey(e.substr(0, space), QPDFObjectHandle::parse(e.substr(space + 1)));
  }
  cell.getDict().replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 40]"));
  cell.getDict().replaceKey("/Matrix", QPDFObjectHandle::parse("[1 0 0 1 100 500]"));
  auto cres = QPDFObjectHandle::newDictionary();
  cres.replaceKey("/Font", QPDFObjectHandle::newDictionary());
  cres.getKey("/Font").replaceKey("/F1", font);
  cell.getDict().replaceKey("/Resources", cres);
  auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
  auto res = QPDFObjectHandle::parse("<< /Pattern << >> /Font << >> >>");
  res.getKey("/Pattern").replaceKey("/P1", cell);
  res.getKey("/Font").replaceKey("/F1", font);
  page.replaceKey("/Resources", res);
  std::string content = "BT /F1 12 Tf 100 700 Td (visibile) Tj ET\n";
  for (const auto& p : paintings) content += "q " + p + " Q\n";
  page.replaceKey("/Contents", q.newStream(content));
  QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  QPDFWriter w(q, path.c_str());
  w.setStreamDataMode(qpdf_s_uncompress);
  w.write();
}

size_t count_of(const std::string& text, const std::string& word) {
  size_t n = 0;
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++n;
  return n;
}

std::string mutool_text(const std::string& pdf) { return run_command({"mutool", "draw", "-F", "txt", pdf}).out; }

// A box in page points (origin bottom left) on the US-Letter page.
RedactionArea box_at(double x0, double y0, double x1, double y1) {
  RedactionArea a;
  a.page = 0;
  a.x = x0 / 612;
  a.y = (792 - y1) / 792;
  a.width = (x1 - x0) / 612;
  a.height = (y1 - y0) / 792;
  a.color = "#000000";
  return a;
}

}  // namespace

// Text that a tiling pattern's cells show goes under a box like the page's
// own text: the pattern's matrix places the cells, the painting over the box
// takes a copy without the glyphs it shows there, another painting of the
// same pattern elsewhere keeps them, and the original leaves the file once
// nothing paints it.
TEST(Redaction, TextInTilingPatternCells) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> paintings;
    RedactionArea box;
    size_t before, after;  // "SECRET" shown on the page (mutool)
    bool left_in_file;     // some "(SECRET)" still in the bytes
  };
  const std::string fill = "/Pattern cs /P1 scn ";
  const std::vector<Case> cases = {
      // One tile, the box over its word at 105..160, 512..524.
      {"one tile under the box", {fill + "100 500 200 40 re f"}, box_at(100, 505, 200, 535), 1, 0, false},
      // The same pattern painted again far from the box keeps its word.
      {"another painting elsewhere", {fill + "100 500 200 40 re f", fill + "100 260 200 40 re f"},
       box_at(100, 505, 200, 535), 2, 1, true},
      // A box that meets the painting but not the word removes nothing.
      {"the box beside the word", {fill + "100 500 200 40 re f"}, box_at(250, 505, 290, 535), 1, 1, true},
      // Stroked with the pattern: the line runs through the word's tile.
      {"stroked", {"/Pattern CS /P1 SCN 30 w 100 520 m 300 520 l S"}, box_at(100, 505, 200, 535), 1, 0, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string in = dir.file("in" + std::to_string(i) + ".pdf"), out = dir.file("out" + std::to_string(i) + ".pdf");
    write_pattern_page(in, c.paintings);
    ASSERT_EQ(count_of(mutool_text(in), "SECRET"), c.before) << mutool_text(in);
    auto r = apply_redactions(in, out, {c.box});
    ASSERT_TRUE(r.ok()) << r.error().message();
    const std::string shown = mutool_text(out);
    EXPECT_EQ(count_of(shown, "SECRET"), c.after) << shown;
    EXPECT_EQ(count_of(shown, "visibile"), 1u) << shown;
    EXPECT_EQ(count_of(pdftotext(out, 1), "visibile"), 1u);
    EXPECT_EQ(read_bytes(out).find("(SECRET)") != std::string::npos, c.left_in_file);
    std::string report;
    EXPECT_TRUE(qpdf_check_clean(out, &report)) << report;
  }
}
