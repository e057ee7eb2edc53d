// flatten_annotations end to end: every type lands where the page put it
// (rendered with pdftoppm and probed), redact boxes take the text with
// them, a second save keeps the first, failures leave the file alone.
#include <gtest/gtest.h>

#include <functional>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "annot_fixtures.h"
#include "pdf_fixtures.h"
#include "src/pdf/annotations/flatten.h"

using namespace kavro_desktop_lib::pdf::annotations;
using namespace kavro_test;
using annot_fixtures::base64;
using annot_fixtures::near;
using annot_fixtures::pixel;
using annot_fixtures::Rgb8;
using annot_fixtures::png_rgba;

namespace {

// Pixels within the fractional box that satisfy `pred`.
int count(const Image& im, double x0, double y0, double x1, double y1, const std::function<bool(Rgb8)>& pred) {
  // The right and bottom edges are left out, so boxes that touch share no pixel. Nothing is
  // clamped, unlike in pixel: the fractions must stay within 0 and 1 or the index leaves the
  // image.
  int n = 0;
  for (int y = int(y0 * im.height); y < int(y1 * im.height); ++y)
    for (int x = int(x0 * im.width); x < int(x1 * im.width); ++x) {
      const uint8_t* p = &im.pixels[(size_t(y) * im.width + x) * im.channels];
      n += pred({p[0], p[1], p[2]});
    }
  return n;
}

FlattenAnnotation cell(const char* type, int col, int row, const char* color) {
  FlattenAnnotation a;
  a.type = type;
  a.page_index = 0;
  a.x = 0.05f + col * 0.32f, a.y = 0.2f + row * 0.16f, a.width = 0.25f, a.height = 0.12f;
  a.color = color;
  return a;
}

// The raster is 2:1, while a cell is about 153 x 95 points. Fitted and centred it fills the width
// and leaves strips above and below, so probes belong at the cell's centre.
std::string solid_png(uint32_t rgba) {
  return "data:image/png;base64," + base64(png_rgba(40, 20, [rgba](int, int) { return rgba; }));
}

}  // namespace

// Puts one record of each drawable type on the same page in a single call, then probes a point
// where only that type's shape has ink. Most sit in the grid from cell; the redaction lies over
// the title above it.
TEST(Flatten, EveryTypeLandsWhereThePagePutIt) {
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 2), out = dir.file("out.pdf");
  std::vector<FlattenAnnotation> list;
  // The pointer leads into the vector, and the next add may move the elements. It must be used up
  // before then, which is why the records are finished one at a time.
  auto add = [&](FlattenAnnotation a) { list.push_back(a); return &list.back(); };
  add(cell("rectangle", 0, 0, "#0000ff"))->fill = "#00ff00";
  add(cell("ellipse", 1, 0, "#0000ff"))->fill = "#ff0000";
  add(cell("diamond", 2, 0, "#0000ff"))->fill = "#ff00ff";
  add(cell("triangle", 0, 1, "#0000ff"))->fill = "#00ffff";
  {
    auto* p = add(cell("polygon", 1, 1, "#000000"));
    p->fill = "#ff8000";
    // A square in the cell's right half only: the box outline would be elsewhere.
    p->points = std::vector<PagePoint>{{0.53f, 0.33f}, {0.61f, 0.33f}, {0.61f, 0.45f}, {0.53f, 0.45f}};
  }
  add(cell("highlight", 2, 1, "#ffff00"));
  {
    // No end points are set, so the line takes the box's diagonal and passes through the centre
    // that is probed later.
    auto* l = add(cell("line", 0, 2, "#0000ff"));
    l->stroke_width = 6;
  }
  {
    auto* a = add(cell("arrow", 1, 2, "#ff0000"));
    a->stroke_width = 3;
    a->start_point = PagePoint{0.38f, 0.55f};
    a->end_point = PagePoint{0.60f, 0.55f};
  }
  {
    auto* f = add(cell("freehand", 2, 2, "#00aa00"));
    f->stroke_width = 8;
    f->points = std::vector<PagePoint>{{0.70f, 0.58f}, {0.80f, 0.58f}, {0.90f, 0.58f}};
  }
  add(cell("underline", 0, 3, "#ff0000"))->stroke_width = 6;
  add(cell("strikethrough", 1, 3, "#0000ff"))->stroke_width = 6;
  {
    auto* t = add(cell("text", 2, 3, "#cc0000"));
    t->text = "Testo";
    t->font_size = 28;
  }
  {
    auto* s = add(cell("signature", 0, 4, "#000000"));
    s->signature_data = solid_png(0x1a237eff);
  }
  add(cell("sticky-note", 1, 4, "#fff573"))->text = "Nota breve";
  {
    // Over the page's title: the words go, a black box stays.
    FlattenAnnotation r;
    // The red given here must not show: redactions are painted black.
    r.type = "redact", r.page_index = 0, r.color = "#ff0000";
    r.x = 0.1f, r.y = 0.05f, r.width = 0.5f, r.height = 0.06f;
    add(r);
  }
  ASSERT_EQ(list.size(), 15u);
  ASSERT_TRUE(flatten_annotations(in, list, out).ok());
  EXPECT_TRUE(qpdf_check_clean(out));
  auto im = pdftoppm_page(out, 0, 72);
  ASSERT_TRUE(im);
  // Turns a grid cell and a position inside it into page fractions. centre(0, 3, 0.5, 0.88) is x
  // 0.05 + 0.125 = 0.175 and y 0.68 + 0.1056 = 0.7856, where the underline runs, 12% above the
  // bottom of its box.
  auto centre = [&](int col, int row, double dx = 0.5, double dy = 0.5) {
    return pixel(*im, 0.05 + col * 0.32 + 0.25 * dx, 0.2 + row * 0.16 + 0.12 * dy);
  };
  EXPECT_TRUE(near(centre(0, 0), {0, 255, 0})) << "rectangle";
  EXPECT_TRUE(near(centre(1, 0), {255, 0, 0})) << "ellipse";
  EXPECT_TRUE(near(centre(2, 0), {255, 0, 255})) << "diamond";
  // Probed below the middle, where the triangle is wider: at 0.7 of the height it spans 70% of the
  // box.
  EXPECT_TRUE(near(centre(0, 1, 0.5, 0.7), {0, 255, 255})) << "triangle";
  EXPECT_TRUE(near(pixel(*im, 0.57, 0.39), {255, 128, 0})) << "polygon from its points";
  // This point is inside the record's box but outside its points, so it turns orange if the points
  // are ignored.
  EXPECT_TRUE(near(centre(1, 1, 0.1, 0.1), {255, 255, 255})) << "polygon: not the box";
  EXPECT_TRUE(near(centre(2, 1), {255, 255, 0})) << "highlight";
  EXPECT_TRUE(near(centre(0, 2), {0, 0, 255})) << "line through the box's diagonal";
  EXPECT_TRUE(near(pixel(*im, 0.50, 0.55), {255, 0, 0})) << "arrow shaft";
  // Lies 15 points behind the end and 5 below the axis. The shaft is 3 wide and reaches only 1.5
  // from the axis, so ink here has to come from the head.
  EXPECT_TRUE(near(pixel(*im, 0.60 - 15.0 / 612, 0.55 + 5.0 / 792), {255, 0, 0})) << "arrow head";
  EXPECT_TRUE(near(pixel(*im, 0.50, 0.55 + 5.0 / 792), {255, 255, 255})) << "the shaft is thinner than the head";
  EXPECT_TRUE(near(pixel(*im, 0.80, 0.58), {0, 170, 0})) << "freehand";
  EXPECT_TRUE(near(centre(0, 3, 0.5, 0.88), {255, 0, 0})) << "underline";
  EXPECT_TRUE(near(centre(1, 3, 0.5, 0.5), {0, 0, 255})) << "strikethrough";
  // Glyph strokes are thin and smoothed at 72 dpi, so no single pixel is reliable. Counting
  // clearly red ones across the cell only asks that enough ink is there.
  EXPECT_GT(count(*im, 0.69, 0.68, 0.94, 0.80, [](Rgb8 p) { return p.r > 150 && p.g < 90 && p.b < 90; }), 40) << "text";
  EXPECT_TRUE(near(centre(0, 4), {0x1a, 0x23, 0x7e})) << "signature image";
  EXPECT_TRUE(near(centre(1, 4, 0.9, 0.9), {255, 245, 115})) << "sticky note";
  EXPECT_TRUE(near(pixel(*im, 0.3, 0.08), {0, 0, 0})) << "redact box";
  const std::string text = pdftotext(out, 1);
  EXPECT_EQ(text.find("Kavro page 1"), std::string::npos) << text;
  EXPECT_NE(text.find("Testo"), std::string::npos) << text;
  EXPECT_NE(text.find("Nota breve"), std::string::npos) << text;
  // Searches the uncompressed file too, so the string would be found even in a stream that the
  // page no longer uses.
  EXPECT_EQ(annot_fixtures::qdf_text(out).find("(Kavro page 1)"), std::string::npos) << "the removed words are not in the file";
  // The other page is untouched.
  EXPECT_NE(pdftotext(out, 2).find("Kavro page 2"), std::string::npos);
}

// Both saves go to the same path, so the second one meets the names left by the first. If it gave
// its image a name already in use, the first signature would change to the new picture or vanish.
TEST(Flatten, SecondSaveKeepsTheFirstSignature) {
  TempDir dir;
  const std::string path = text_pdf(dir.file("doc.pdf"), 1);
  FlattenAnnotation first = cell("signature", 0, 4, "#000000");
  first.signature_data = solid_png(0xc62828ff);
  ASSERT_TRUE(flatten_annotations(path, {first}, std::nullopt).ok());
  FlattenAnnotation second = cell("signature", 2, 4, "#000000");
  second.signature_data = solid_png(0x1565c0ff);
  ASSERT_TRUE(flatten_annotations(path, {second}, std::nullopt).ok());
  EXPECT_TRUE(qpdf_check_clean(path));
  auto im = pdftoppm_page(path, 0, 72);
  ASSERT_TRUE(im);
  EXPECT_TRUE(near(pixel(*im, 0.05 + 0.125, 0.84 + 0.06), {0xc6, 0x28, 0x28})) << "the first signature is still red";
  EXPECT_TRUE(near(pixel(*im, 0.69 + 0.125, 0.84 + 0.06), {0x15, 0x65, 0xc0}));
  QPDF q;
  q.processFile(path.c_str());
  auto xo = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Resources").getKey("/XObject");
  // Two entries show that the second image was added beside the first, not put in its place.
  EXPECT_EQ(xo.getKeys().size(), 2u);
}

TEST(Flatten, TranslucencyRotationAndOrigin) {
  struct Case {
    const char* name;
    PdfShape shape;
  };
  PdfShape turned;
  turned.page_rotate = {90};
  PdfShape moved;
  moved.origin_x = 100, moved.origin_y = 100;
  moved.crop_box = std::array<double, 4>{100, 100, 612, 792};
  // Fractions refer to the page as shown, so the same record and the same probes must hold for all
  // three shapes, whatever the page's own coordinates are.
  for (const Case& c : {Case{"plain", {}}, Case{"rotated", turned}, Case{"cropped with origin", moved}}) {
    TempDir dir;
    const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
    write_pdf(in, c.shape);
    FlattenAnnotation a;
    a.type = "rectangle", a.page_index = 0, a.color = "#ff0000", a.fill = "#ff0000";
    // The box is off centre on purpose: mirrored left to right it would cover 0.2 to 0.4 and miss
    // the probe. Only the fill is translucent, while the outline stays opaque.
    a.x = 0.6f, a.y = 0.7f, a.width = 0.2f, a.height = 0.1f, a.opacity = 1, a.fill_opacity = 0.5f;
    ASSERT_TRUE(flatten_annotations(in, {a}, out).ok()) << c.name;
    EXPECT_TRUE(qpdf_check_clean(out)) << c.name;
    auto im = pdftoppm_page(out, 0, 72);
    ASSERT_TRUE(im);
    // Half red over white: red stays 255, the other channels become about 128. The tolerance of 20
    // is tighter than the usual 40, so neither full red nor white can pass.
    EXPECT_TRUE(near(pixel(*im, 0.7, 0.75), {255, 128, 128}, 20)) << c.name << ": half-transparent fill where it was drawn";
    EXPECT_TRUE(near(pixel(*im, 0.7, 0.65), {255, 255, 255}, 20)) << c.name;
  }
}

TEST(Flatten, NothingToDoAndFailuresLeaveFilesAlone) {
  ensure_pdfium_search_dirs();  // the repairing loader asks PDFium about the bad file
  TempDir dir;
  const std::string in = text_pdf(dir.file("in.pdf"), 5);
  const std::string original = read_bytes(in);
  // An empty list succeeds without writing anything, not even a copy of the input.
  ASSERT_TRUE(flatten_annotations(in, {}, dir.file("never.pdf")).ok());
  EXPECT_FALSE(std::filesystem::exists(dir.file("never.pdf")));
  // A page beyond the last is ignored; the rest is drawn.
  FlattenAnnotation far = cell("highlight", 0, 0, "#ffff00");
  // Page indexes start at 0, so in five pages 4 is the last valid one and 7 is out of range.
  far.page_index = 7;
  FlattenAnnotation here = cell("highlight", 0, 0, "#ffff00");
  here.page_index = 4;
  ASSERT_TRUE(flatten_annotations(in, {far, here}, dir.file("out.pdf")).ok());
  EXPECT_EQ(read_bytes(in), original);
  EXPECT_EQ(pdfinfo_pages(dir.file("out.pdf")), 5);
  // An input that cannot be loaded: an error, and the file stays as it was.
  write_bytes(dir.file("bad.pdf"), "%PDF-1.7 garbage");
  // No output path means the input itself is the target, the case in which a half-finished save
  // would do damage; its bytes must be the same afterwards.
  EXPECT_FALSE(flatten_annotations(dir.file("bad.pdf"), {here}, std::nullopt).ok());
  EXPECT_EQ(read_bytes(dir.file("bad.pdf")), "%PDF-1.7 garbage");
}

TEST(Flatten, CommandRewritesInPlace) {
  TempDir dir;
  const std::string path = text_pdf(dir.file("doc.pdf"), 1);
  auto r = run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "flatten_annotations",
                        R"({"path":")" + path + R"(","annotations":[{"type":"text","page_index":0,"x":0.1,"y":0.4,"width":0.5,"height":0.1,"color":"#000000","opacity":1,"text":"Caff\u00e8 \u20ac","font_size":14}]})"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "null\n");
  EXPECT_NE(pdftotext(path, 1).find("Caff\xc3\xa8 \xe2\x82\xac"), std::string::npos) << pdftotext(path, 1);
  // A record may also be an array, but this one has 7 of the 19 places, so the command fails with
  // exit code 1.
  auto bad = run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "flatten_annotations",
                          R"({"path":")" + path + R"(","annotations":[["text",0,0,0,1,1,"#000"]]})"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("struct FlattenAnnotation with 19 elements"), std::string::npos) << bad.out;
}

TEST(Flatten, PagesSharingResourcesShareTheNames) {
  TempDir dir;
  const std::string path = dir.file("shared.pdf");
  {
    // The block ends the life of this QPDF and its writer before the flattening opens the file
    // they made.
    QPDF q;
    q.processFile(text_pdf(dir.file("base.pdf"), 3).c_str());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    // A copy of the first page's dictionary becomes an object of its own, and the three pages then
    // refer to it. A name added through one page is therefore seen by the others.
    auto shared = q.makeIndirectObject(pages[0].getObjectHandle().getKey("/Resources").shallowCopy());
    for (auto& p : pages) p.getObjectHandle().replaceKey("/Resources", shared);
    QPDFWriter w(q, path.c_str());
    w.write();
  }
  std::vector<FlattenAnnotation> list;
  for (uint32_t p = 0; p < 3; ++p) {
    FlattenAnnotation a = cell("text", 0, 0, "#000000");
    // Same type, size and opacity on each page, so one font and one graphics state are enough for
    // the three.
    a.page_index = p, a.text = "nota", a.opacity = 0.5f;
    list.push_back(a);
  }
  ASSERT_TRUE(flatten_annotations(path, list, std::nullopt).ok());
  QPDF q;
  q.processFile(path.c_str());
  auto res = QPDFPageDocumentHelper(q).getAllPages()[2].getObjectHandle().getKey("/Resources");
  // The third page is read last in the shared dictionary's history, so leftovers from the first
  // two would show here. Exact sets rule out a second font or state under a new name, as well as
  // the loss of the page's own /F1.
  EXPECT_EQ(res.getKey("/Font").getKeys(), (std::set<std::string>{"/F1", "/KavroFlatF1"}));
  EXPECT_EQ(res.getKey("/ExtGState").getKeys(), (std::set<std::string>{"/KavroFlatGS0"}));
  // Sharing the names must not cost a page its text, so the word is looked for on each one.
  for (int p = 1; p <= 3; ++p) EXPECT_NE(pdftotext(path, p).find("nota"), std::string::npos) << p;
}
