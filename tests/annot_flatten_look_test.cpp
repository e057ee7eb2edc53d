// What the page shows is what the file gets: a text box's family, weight and
// slant, a sticky note's colour and a record's rotation, read back from the
// saved file with pdffonts, pdftotext, pdftoppm and qpdf.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "annot_fixtures.h"
#include "pdf_fixtures.h"
#include "src/pdf/annotations/flatten.h"

using namespace kavro_desktop_lib::pdf::annotations;
using namespace kavro_test;
using annot_fixtures::near;
using annot_fixtures::output_of;
using annot_fixtures::pixel;
using annot_fixtures::Rgb8;

namespace {

// Checks flattening by its visible result: records are written into a small PDF in place, and the
// saved file is read back by external tools. Fonts and word positions come from the tools' text
// output through regular expressions, colours and rotation from pixels of a rendered page. The
// helper here sets type, box and colour on page index 0 by default, and the tests add text, font
// or rotation. Renders use 72 dpi, so one pixel is one point, and the record's fractions can serve
// directly as probe positions.
FlattenAnnotation record(const char* type, float x, float y, float w, float h, const char* color) {
  FlattenAnnotation a;
  a.type = type;
  a.x = x, a.y = y, a.width = w, a.height = h;
  a.color = color;
  return a;
}

// pdffonts' rows: font name -> "type emb".
std::map<std::string, std::string> fonts_of(const std::string& pdf) {
  std::map<std::string, std::string> out;
  // Kept in a named variable because the regex iterator refers into this string for the whole
  // loop.
  std::string text = output_of({"pdffonts", pdf});
  // The leading newline ties the match to the start of a row, and the rule under the heading fails
  // on the type column. A match ends at the "emb" column, which leaves the next row's newline for
  // the next match. A name listed twice keeps its last row.
  std::regex row(R"re(\n(\S+)\s+(Type 1|TrueType)\s+\S+\s+(yes|no))re");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), row); it != std::sregex_iterator(); ++it)
    out[(*it)[1]] = std::string((*it)[2]) + " " + std::string((*it)[3]);
  return out;
}

}  // namespace

TEST(FlattenLook, TextBoxesKeepTheirFamilyWeightAndSlant) {
  struct Case {
    std::optional<std::string> family;
    bool bold, italic;
    const char* word;
    const char* face;  // as pdffonts names it
    // A missing or unknown family falls back to Helvetica but keeps its weight, as "Comic" in bold
    // shows. "no" and "yes" say whether the font program is embedded; of these faces only Arial
    // is.
    const char* kind;
  } cases[] = {
      {std::nullopt, false, false, "Semplice", "Helvetica", "Type 1 no"},
      {"Helvetica", true, true, "Pesante", "Helvetica-BoldOblique", "Type 1 no"},
      {"Times", true, false, "Romano", "Times-Bold", "Type 1 no"},
      {"Times", false, true, "Corsivo", "Times-Italic", "Type 1 no"},
      {"Times", true, true, "Entrambi", "Times-BoldItalic", "Type 1 no"},
      {"Courier", false, true, "Macchina", "Courier-Oblique", "Type 1 no"},
      {"Arial", true, false, "Incorporato", "Arial-Bold", "TrueType yes"},
      {"Comic", true, false, "Sconosciuto", "Helvetica-Bold", "Type 1 no"},
  };
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
  std::vector<FlattenAnnotation> list;
  // Eight boxes 0.06 high, 0.09 apart, run from 0.15 to 0.84 of the page without overlapping, so
  // pdftotext can keep the words apart.
  float y = 0.15f;
  for (const auto& c : cases) {
    FlattenAnnotation a = record("text", 0.1f, y, 0.6f, 0.06f, "#cc0000");
    a.text = c.word, a.font_size = 18, a.font_family = c.family, a.bold = c.bold, a.italic = c.italic;
    list.push_back(a);
    y += 0.09f;
  }
  ASSERT_TRUE(flatten_annotations(pdf, list, std::nullopt).ok());
  EXPECT_TRUE(qpdf_check_clean(pdf));
  auto fonts = fonts_of(pdf);
  for (const auto& c : cases) {
    ASSERT_TRUE(fonts.count(c.face)) << c.word << ": " << output_of({"pdffonts", pdf});
    EXPECT_EQ(fonts[c.face], c.kind) << c.face;
  }
  const std::string text = pdftotext(pdf, 1);
  for (const auto& c : cases) EXPECT_NE(text.find(c.word), std::string::npos) << c.word << "\n" << text;
  // Every face has a name of its own; the page's own font keeps its name.
  QPDF q;
  q.processFile(pdf.c_str());
  auto names = QPDFPageDocumentHelper(q).getAllPages()[0].getObjectHandle().getKey("/Resources").getKey("/Font").getKeys();
  EXPECT_TRUE(names.count("/F1"));
  EXPECT_TRUE(names.count("/KavroFlatF1"));
  const std::set<std::string> faces = {"Helvetica",       "Helvetica-BoldOblique", "Times-Bold", "Times-Italic",
                                       "Times-BoldItalic", "Courier-Oblique",       "Arial-Bold", "Helvetica-Bold"};
  // One name for the page's font plus eight for the faces makes nine; a face registered twice, or
  // two sharing a name, would change the count.
  EXPECT_EQ(names.size(), 1 + faces.size());
}

TEST(FlattenLook, StickyNotesKeepTheirColour) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
  FlattenAnnotation blue = record("sticky-note", 0.1f, 0.5f, 0.3f, 0.2f, "#2255cc");
  // An empty text, unlike a missing one, draws no words, so the centre of this note shows plain
  // colour.
  blue.text = "";
  FlattenAnnotation green = record("sticky-note", 0.55f, 0.5f, 0.3f, 0.2f, "#22aa44");
  green.text = "Verde";
  ASSERT_TRUE(flatten_annotations(pdf, {blue, green}, std::nullopt).ok());
  EXPECT_TRUE(qpdf_check_clean(pdf));
  auto im = pdftoppm_page(pdf, 0, 72);
  ASSERT_TRUE(im);
  EXPECT_TRUE(near(pixel(*im, 0.25, 0.6), {0x22, 0x55, 0xcc}, 12)) << "the blue note is blue";
  // Probes the lower right part of the note, since the word sits at its top left.
  EXPECT_TRUE(near(pixel(*im, 0.8, 0.65), {0x22, 0xaa, 0x44}, 12)) << "the green note is green";
  EXPECT_NE(pdftotext(pdf, 1).find("Verde"), std::string::npos);
}

TEST(FlattenLook, RotatedRecordsTurnClockwiseAboutTheirCentre) {
  // A bar 0.4 wide, 0.02 high, centred on (0.5, 0.5) of a 612 x 792 page.
  auto bar = [](const char* type, float rotation) {
    // Fill and outline share one colour, so a probe near the edge cannot hit a different outline.
    // The redaction comes out black whatever is set here.
    FlattenAnnotation a = record(type, 0.3f, 0.49f, 0.4f, 0.02f, "#ff0000");
    a.fill = "#ff0000", a.rotation = rotation;
    return a;
  };
  struct Probe {
    double dx, dy;  // points from the centre, as shown (y down)
    bool ink;
  };
  struct Case {
    const char* name;
    FlattenAnnotation a;
    std::vector<Probe> probes;
    Rgb8 ink;
  };
  // Splits 80 points along the diagonal, about 56.6 each way. The bar is 244.8 long and 15.84
  // high, so 80 from the centre is well inside its half length of 122.4, while 80 sideways is far
  // beyond its half height of 7.92.
  const double d = 80 / std::sqrt(2.0);
  // A bar looks the same after half a turn, so the quarter turns cannot tell clockwise from
  // anticlockwise. The 45 and 67 degree cases do: turned the wrong way, the bar would leave (d, d)
  // white and put ink at (d, -d).
  const std::vector<Case> cases = {
      {"upright", bar("rectangle", 0), {{80, 0, true}, {0, 80, false}}, {255, 0, 0}},
      // Clockwise on the screen: the right end goes down.
      {"45 degrees", bar("rectangle", 45), {{d, d, true}, {-d, -d, true}, {d, -d, false}, {80, 0, false}}, {255, 0, 0}},
      {"67 degrees", bar("rectangle", 67), {{80 * std::cos(67 * M_PI / 180), 80 * std::sin(67 * M_PI / 180), true}, {80, 0, false}}, {255, 0, 0}},
      {"a full turn and a quarter", bar("rectangle", 450), {{0, 80, true}, {80, 0, false}}, {255, 0, 0}},
      {"negative", bar("rectangle", -90), {{0, -80, true}, {80, 0, false}}, {255, 0, 0}},
      // A turned redaction box covers the upright box around it.
      {"redaction", bar("redact", 90), {{0, 80, true}, {0, -80, true}, {80, 0, false}}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
    ASSERT_TRUE(flatten_annotations(pdf, {c.a}, std::nullopt).ok()) << c.name;
    EXPECT_TRUE(qpdf_check_clean(pdf)) << c.name;
    auto im = pdftoppm_page(pdf, 0, 72);
    ASSERT_TRUE(im);
    EXPECT_TRUE(near(pixel(*im, 0.5, 0.5), c.ink)) << c.name << ": the centre stays";
    for (const auto& p : c.probes) {
      // Offsets in points become fractions of the page: 80 to the right is 0.5 + 80 / 612, about
      // 0.63. Dividing each axis by its own length matters, since equal fractions are not equal
      // distances on this page.
      Rgb8 got = pixel(*im, 0.5 + p.dx / 612, 0.5 + p.dy / 792);
      EXPECT_TRUE(near(got, p.ink ? c.ink : Rgb8{255, 255, 255})) << c.name << " at (" << p.dx << ", " << p.dy << "): "
                                                                   << got.r << " " << got.g << " " << got.b;
    }
  }
}

TEST(FlattenLook, RotationOnATurnedPage) {
  // On a page shown turned by /Rotate 90 the record turns on the page as shown.
  PdfShape turned;
  turned.page_rotate = {90};
  TempDir dir;
  const std::string pdf = dir.file("turned.pdf");
  write_pdf(pdf, turned);
  FlattenAnnotation a = record("rectangle", 0.3f, 0.49f, 0.4f, 0.02f, "#0000ff");
  a.fill = "#0000ff", a.rotation = 90;
  ASSERT_TRUE(flatten_annotations(pdf, {a}, std::nullopt).ok());
  auto im = pdftoppm_page(pdf, 0, 72);
  ASSERT_TRUE(im);
  // The render applies /Rotate, so a portrait image would mean that the page was not turned and
  // the probes below prove nothing.
  ASSERT_GT(im->width, im->height);  // shown landscape
  // The bar is 0.4 of the shown width long. Turned upright it covers the point 60 below the centre
  // and leaves the one 60 to the right white; unturned, the two would swap.
  const double W = im->width, H = im->height;
  EXPECT_TRUE(near(pixel(*im, 0.5, 0.5 + 60 / H), {0, 0, 255}));
  EXPECT_TRUE(near(pixel(*im, 0.5 + 60 / W, 0.5), {255, 255, 255}));
}

TEST(FlattenLook, TextBoxesBreakLongLinesToTheirWidth) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<std::string> family;
  } cases[] = {
      {"one long word", "Precipitevolissimevolmente", std::nullopt},
      {"words and a long word", "Un Precipitevolissimevolmente caso", std::string("Times")},
      {"words only", "uno due tre quattro cinque sei sette", std::string("Courier")},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
    // The box is 0.2 * 612 = 122.4 points wide, too narrow for the long word at size 18, so that
    // word has to be broken inside itself.
    FlattenAnnotation a = record("text", 0.1f, 0.4f, 0.2f, 0.3f, "#000000");
    a.text = c.text, a.font_size = 18, a.font_family = c.family;
    ASSERT_TRUE(flatten_annotations(pdf, {a}, std::nullopt).ok()) << c.name;
    EXPECT_TRUE(qpdf_check_clean(pdf));
    // Every word pdftotext finds lies inside the box; together they are the text.
    std::string xml = output_of({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
    // The pattern has no minus sign, so a word reaching past the left or top edge would be passed
    // over here and then be missed in the joined text.
    std::regex w(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    // Pieces are joined without separators and compared with the text less its spaces. That shows
    // nothing was lost, repeated or reordered by the breaking, and that no hyphen was put in.
    std::string joined;
    std::set<int> lines;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), w); it != std::sregex_iterator(); ++it) {
      const double x0 = std::stod((*it)[1]), y0 = std::stod((*it)[2]), x1 = std::stod((*it)[3]);
      if (y0 < 0.4 * 792 - 2) continue;  // the page's own line
      EXPECT_GE(x0, 0.1 * 612 - 0.5) << c.name << ": " << (*it)[5];
      EXPECT_LE(x1, 0.3 * 612 + 0.5) << c.name << ": " << (*it)[5];
      joined += (*it)[5];
      // Words on one line share their top edge, so the distinct values count the lines.
      lines.insert(int(y0));
    }
    std::string want = c.text;
    want.erase(std::remove(want.begin(), want.end(), ' '), want.end());
    EXPECT_EQ(joined, want) << c.name;
    EXPECT_GE(lines.size(), 2u) << c.name;
  }
}

TEST(FlattenLook, StickyNotesBreakLongLinesInsideTheirBox) {
  struct Case {
    const char* name;
    const char* text;
    float font_size;
    // For the third case, "Breve" keeps a line to itself and the rest must break at least once,
    // hence three.
    size_t lines;  // at least
  } cases[] = {
      {"one long line of words", "Ricordarsi di chiamare il notaio prima di firmare la seconda copia", 9, 3},
      {"a word longer than the note", "Precipitevolissimevolmente", 12, 2},
      {"lines of their own, one too long", "Breve\nuna riga molto lunga che non ci sta", 9, 3},
  };
  // The note's box: 0.1..0.3 of the width, 0.4..0.6 of the height, on 612 x 792.
  const double left = 0.1 * 612, right = 0.3 * 612, top = 0.4 * 792, bottom = 0.6 * 792;
  for (const auto& c : cases) {
    TempDir dir;
    const std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
    FlattenAnnotation a = record("sticky-note", 0.1f, 0.4f, 0.2f, 0.2f, "#93c5fd");
    a.text = c.text, a.font_size = c.font_size;
    ASSERT_TRUE(flatten_annotations(pdf, {a}, std::nullopt).ok()) << c.name;
    EXPECT_TRUE(qpdf_check_clean(pdf));
    std::string xml = output_of({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
    std::regex w(R"re(<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)</word>)re");
    std::string joined;
    std::set<int> lines;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), w); it != std::sregex_iterator(); ++it) {
      const double x0 = std::stod((*it)[1]), y0 = std::stod((*it)[2]), x1 = std::stod((*it)[3]), y1 = std::stod((*it)[4]);
      if (y0 < top - 2) continue;  // the page's own line
      // No half point of slack as for text boxes: notes set their text in from the edges, so the
      // words must stay strictly within them.
      EXPECT_GE(x0, left) << c.name << ": " << (*it)[5];
      EXPECT_LE(x1, right) << c.name << ": " << (*it)[5];
      EXPECT_LE(y1, bottom) << c.name << ": " << (*it)[5];
      joined += (*it)[5];
      lines.insert(int(y0));
    }
    std::string want = c.text;
    // Line ends are stripped as well as spaces, because pdftotext reports words only.
    want.erase(std::remove_if(want.begin(), want.end(), [](char ch) { return ch == ' ' || ch == '\n'; }), want.end());
    EXPECT_EQ(joined, want) << c.name;
    EXPECT_GE(lines.size(), c.lines) << c.name;
  }
}

TEST(FlattenLook, StickyNoteLinesStopAtTheBottomOfTheBox) {
  TempDir dir;
  const std::string pdf = text_pdf(dir.file("doc.pdf"), 1);
  // 35 points: the third line's baseline would sit just inside the box, its
  // descenders outside; two lines of 10 points fit, not the ten sent.
  const float h = 35.0f / 792;
  FlattenAnnotation a = record("sticky-note", 0.1f, 0.4f, 0.3f, h, "#fde68a");
  // At size 10 the first baseline is 8.2 + 2 = 10.2 below the top; steps of 12 put the next two at
  // 22.2 and 34.2, against a height of 35. The whole text is far below the 120 character cut, so
  // only the height can shorten it.
  a.text = "uno\ndue\ntre\nquattro\ncinque\nsei\nsette\notto\nnove\ndieci", a.font_size = 10;
  ASSERT_TRUE(flatten_annotations(pdf, {a}, std::nullopt).ok());
  std::string xml = output_of({"pdftotext", "-bbox", "-f", "1", "-l", "1", pdf, "-"});
  std::regex w(R"re(<word xMin="[\d.]+" yMin="([\d.]+)" xMax="[\d.]+" yMax="([\d.]+)">([^<]*)</word>)re");
  std::vector<std::string> words;
  for (auto it = std::sregex_iterator(xml.begin(), xml.end(), w); it != std::sregex_iterator(); ++it) {
    if (std::stod((*it)[1]) < 0.4 * 792 - 2) continue;
    EXPECT_LE(std::stod((*it)[2]), 0.4 * 792 + 35) << (*it)[3];
    words.push_back((*it)[3]);
  }
  // An exact match: the lines that do not fit are dropped without an ellipsis or other mark.
  EXPECT_EQ(words, (std::vector<std::string>{"uno", "due"}));
}
