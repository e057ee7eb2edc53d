#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <sstream>

#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/content/content_stream.h"
#include "src/pdf/editing/text_edit.h"
#include "src/pdf/editing/font_coverage.h"
#include "src/pdf/editing/text_edit_fallback.h"
#include "src/pdf/text/text_read.h"
#include "src/util/json_decode.h"
#include "tests/content_stream_fixtures.h"
#include "tests/pdf_fixtures.h"
#include "tests/text_fixtures.h"

namespace t = kavro_desktop_lib::pdf::text;
namespace ann = kavro_desktop_lib::pdf::annotations;
using kavro_test::TempDir;
using t::TextEditPayload;

namespace {

class TextEdit : public ::testing::Test {
 protected:
  void SetUp() override { kavro_test::ensure_pdfium_search_dirs(); }
  TempDir dir;
};

TextEditPayload edit(float x, float y, float w, float h, std::string original, std::string replacement,
                     float size = 12, std::string color = "#000000") {
  return {x, y, w, h, std::move(original), std::move(replacement), size, std::move(color)};
}

// Page 1 of `path`: its decoded content as text, and its /Font names.
struct PageLook {
  std::string content;
  std::vector<std::string> fonts;
};
PageLook look(const std::string& path) {
  QPDF q;
  q.processFile(path.c_str());
  auto page = QPDFPageDocumentHelper(q).getAllPages().at(0).getObjectHandle();
  PageLook out;
  auto ops = ann::decode_page_content(page);
  if (ops.ok()) out.content = ann::encode_content(*ops);
  auto res = page.getKey("/Resources");
  if (res.isDictionary() && res.getKey("/Font").isDictionary())
    for (const auto& k : res.getKey("/Font").getKeys()) out.fonts.push_back(k.substr(1));
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

std::string page_with(const std::string& path, const std::string& content, const std::string& font_name = "Helvetica",
                      QPDFObjectHandle extra_xobjects = QPDFObjectHandle()) {
  auto q = kavro_test::new_pdf();
  auto res = kavro_test::font_resources(*q, "F1", kavro_test::standard_font(*q, font_name));
  if (extra_xobjects.isInitialized()) res.replaceKey("/XObject", extra_xobjects);
  kavro_test::add_page(*q, content, res);
  kavro_test::save(*q, path);
  return path;
}

}  // namespace

TEST_F(TextEdit, PdfiumReplacesTheObjectsText) {
  auto path = kavro_test::text_pdf(dir.file("a.pdf"), 1);
  // "alpha beta gamma" at (72, 680), 12 pt; the box as get_text_blocks gives it.
  auto r = t::apply_text_edits(path, 0, {edit(72, 677, 95, 12, " alpha  beta\ngamma ", "omega (sigma)")});
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto text = kavro_test::pdftotext(path, 1);
  EXPECT_NE(text.find("omega (sigma)"), std::string::npos) << text;
  EXPECT_EQ(text.find("alpha"), std::string::npos) << text;
  EXPECT_NE(text.find("Kavro page 1"), std::string::npos);
  EXPECT_TRUE(kavro_test::qpdf_check_clean(path));
  EXPECT_FALSE(has(look(path).fonts, "KavroEditF1"));  // PDFium kept the object's own font
}

TEST_F(TextEdit, EmptyListLeavesTheFileAlone) {
  auto path = kavro_test::text_pdf(dir.file("a.pdf"), 1);
  auto before = kavro_test::read_bytes(path);
  ASSERT_TRUE(t::apply_text_edits(path, 0, {}).ok());
  EXPECT_EQ(kavro_test::read_bytes(path), before);
}

TEST_F(TextEdit, EditsPdfiumCannotServeGoToTheFallback) {
  struct Case {
    const char* name;
    std::string content;
    std::string font;
    TextEditPayload e;
    std::string gone;  // old text that must be gone ("" when none)
    std::string kept;  // text that must stay
    bool own_font;     // set where the old text stood, in the page's own font (else in the added Helvetica)
  } cases[] = {
      {"text differs", "BT /F1 12 Tf 100 700 Td (Old words) Tj ET BT /F1 12 Tf 100 600 Td (Other) Tj ET", "Helvetica",
       edit(100, 697, 70, 12, "Something else", "Brand new"), "Old words", "Other", true},
      {"two objects under the box", "BT /F1 12 Tf 100 700 Td (Left) Tj ET BT /F1 12 Tf 140 700 Td (Right) Tj ET",
       "Helvetica", edit(100, 697, 80, 12, "Left Right", "Both replaced"), "Left", "", true},
      {"subset font", "BT /F1 12 Tf 100 700 Td (Subset text) Tj ET", "ABCDEF+Helvetica",
       edit(100, 697, 80, 12, "Subset text", "Plain"), "Subset text", "", false},
      {"symbol font", "BT /F1 12 Tf 100 700 Td (abc) Tj ET", "Symbol", edit(100, 697, 30, 12, "abc", "xyz"), "", "",
       false},
      // An empty old text never lets the nearest object be rewritten.
      {"empty old text", "BT /F1 12 Tf 100 700 Td (Keep me) Tj ET", "Helvetica",
       edit(300, 300, 80, 14, "", "Added text"), "", "Keep me", false},
      // A page without any text object: the new text is still drawn.
      {"no text on the page", "0 0 1 rg 10 10 50 50 re f", "Helvetica", edit(200, 400, 80, 14, "", "Fresh"), "", "",
       false},
  };
  for (const auto& c : cases) {
    auto path = page_with(dir.file(std::string(c.name) + ".pdf"), c.content, c.font);
    auto r = t::apply_text_edits(path, 0, {c.e});
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
    auto text = kavro_test::pdftotext(path, 1);
    EXPECT_NE(text.find(c.e.new_text), std::string::npos) << c.name << ": " << text;
    if (!c.gone.empty()) EXPECT_EQ(text.find(c.gone), std::string::npos) << c.name << ": " << text;
    if (!c.kept.empty()) EXPECT_NE(text.find(c.kept), std::string::npos) << c.name << ": " << text;
    const auto page = look(path);
    // A standard Helvetica holds the new letters: the text takes the old
    // run's place (Tm at its origin) in F1; the others get Helvetica added.
    EXPECT_EQ(has(page.fonts, "KavroEditF1"), !c.own_font) << c.name;
    if (c.own_font)
      EXPECT_NE(page.content.find("1 0 0 1 100 700 Tm\n/F1 12 Tf\n(" + c.e.new_text + ") Tj"), std::string::npos)
          << c.name << ": " << page.content;
    EXPECT_TRUE(kavro_test::qpdf_check_clean(path)) << c.name;
  }
}

TEST_F(TextEdit, NewTextTheFontCannotHoldGoesToTheFallback) {
  // PDFium would write a line break or a character outside the font's
  // encoding as some other code ("ÿ" in a WinAnsi font).
  struct Case {
    const char* name;
    std::string new_text;
    std::string shown;  // what the saved page shows
    float height = 30;
    bool shaped_added = false;  // for letters no standard font can show
  } cases[] = {
      {"line break", "first\nsecond", "first\nsecond"},
      {"outside the encoding", "\xce\xa9mega caf\xc3\xa9", "\xce\xa9mega caf\xc3\xa9", 30, true},
      // A box one line high still gets every line of the new text.
      {"one line high", "first\nsecond\nthird", "first\nsecond\nthird", 14},
  };
  for (const auto& c : cases) {
    auto path = page_with(dir.file(std::string(c.name) + ".pdf"),
                          "BT /F1 12 Tf 100 700 Td (alpha beta) Tj ET BT /F1 12 Tf 100 600 Td (Other line) Tj ET");
    ASSERT_TRUE(t::apply_text_edits(path, 0, {edit(100, 697, 60, c.height, "alpha beta", c.new_text)}).ok()) << c.name;
    auto text = kavro_test::pdftotext(path, 1);
    EXPECT_NE(text.find(c.shown), std::string::npos) << c.name << ": " << text;
    // A second reader sees the last line too.
    std::string mu = kavro_test::run_command({"mutool", "draw", "-q", "-F", "txt", "-o", "-", path, "1"}).out;
    EXPECT_NE(mu.find(c.shown.substr(c.shown.rfind('\n') + 1)), std::string::npos) << c.name << ": " << mu;
    EXPECT_EQ(text.find("\xc3\xbf"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(text.find("alpha"), std::string::npos) << c.name << ": " << text;
    EXPECT_NE(text.find("Other line"), std::string::npos) << c.name << ": " << text;
    EXPECT_EQ(has(look(path).fonts, "KavroEditU1"), c.shaped_added) << c.name;
    EXPECT_TRUE(kavro_test::qpdf_check_clean(path)) << c.name;
  }
}

TEST_F(TextEdit, ScannedPagesGetACoverInTheBackgroundColour) {
  auto q = kavro_test::new_pdf();
  // An 8 x 8 grey "scan" stretched over the page, and a white one beside it.
  auto grey = QPDFObjectHandle::newStream(q.get(), std::string(64, '\x80'));
  grey.getDict().replaceKey("/Subtype", QPDFObjectHandle::newName("/Image"));
  grey.getDict().replaceKey("/Width", QPDFObjectHandle::newInteger(8));
  grey.getDict().replaceKey("/Height", QPDFObjectHandle::newInteger(8));
  grey.getDict().replaceKey("/ColorSpace", QPDFObjectHandle::newName("/DeviceGray"));
  grey.getDict().replaceKey("/BitsPerComponent", QPDFObjectHandle::newInteger(8));
  auto xo = QPDFObjectHandle::parse("<< >>");
  xo.replaceKey("/Scan", q->makeIndirectObject(grey));
  auto res = kavro_test::font_resources(*q, "F1", kavro_test::standard_font(*q));
  res.replaceKey("/XObject", xo);
  kavro_test::add_page(*q, "q 300 0 0 792 0 0 cm /Scan Do Q BT /F1 12 Tf 100 700 Td (Scanned words) Tj ET", res);
  auto path = dir.file("scan.pdf");
  kavro_test::save(*q, path);

  auto r = t::apply_text_edits(path, 0, {edit(100, 697, 90, 12, "Scanned words", "Edited", 12, "#102030"),
                                         edit(400, 500, 90, 12, "", "Beside")});
  ASSERT_TRUE(r.ok()) << r.error().message();
  auto page = look(path);
  // 0x80 grey is 128/255 = 0.502 per channel; only the edit on the scan gets a box.
  EXPECT_NE(page.content.find("0.502 0.502 0.502 rg"), std::string::npos) << page.content;
  size_t boxes = 0;
  for (size_t at = page.content.find(" re\nf\n"); at != std::string::npos; at = page.content.find(" re\nf\n", at + 1))
    ++boxes;
  EXPECT_EQ(boxes, 1u);
  EXPECT_NE(page.content.find("0.0627 0.1255 0.1882 rg"), std::string::npos);
  auto text = kavro_test::pdftotext(path, 1);
  EXPECT_EQ(text.find("Scanned"), std::string::npos) << text;
  EXPECT_NE(text.find("Edited"), std::string::npos);
  EXPECT_NE(text.find("Beside"), std::string::npos);
}

TEST_F(TextEdit, FallbackDrawsLinesSizesAndCharacters) {
  auto content_of = [&](const TextEditPayload& e) {
    auto path = page_with(dir.file("f.pdf"), "BT /F1 12 Tf 300 100 Td (Elsewhere) Tj ET");
    EXPECT_TRUE(t::apply_text_edits_lopdf_fallback(path, 0, {e}, {}).ok());
    return look(path).content;
  };
  // Size 10, height 30, three lines: baselines y + 20.8, y + 8.8 and y - 3.2;
  // the last lies below the box and is drawn all the same.
  auto three = content_of(edit(100, 500, 200, 30, "", "one\r\ntwo\nthree", 10));
  EXPECT_NE(three.find("101.5 520.8 Td\n(one) Tj"), std::string::npos) << three;
  EXPECT_NE(three.find("101.5 508.8 Td\n(two) Tj"), std::string::npos) << three;
  EXPECT_NE(three.find("101.5 496.8 Td\n(three) Tj"), std::string::npos) << three;
  // One word in a box too low for it is still drawn once.
  EXPECT_NE(content_of(edit(100, 500, 50, 5, "", "low", 10)).find("101.5 495.8 Td"), std::string::npos);
  // Blank lines move the next line down.
  EXPECT_NE(content_of(edit(100, 500, 200, 60, "", "a\n \nb", 10)).find("101.5 526.8 Td\n(b) Tj"), std::string::npos);
  // Sizes are kept within 6 .. 96.
  EXPECT_NE(content_of(edit(100, 500, 200, 300, "", "big", 200)).find("/KavroEditF1 96 Tf"), std::string::npos);
  EXPECT_NE(content_of(edit(100, 500, 200, 30, "", "small", 2)).find("/KavroEditF1 6 Tf"), std::string::npos);
  // The old content is wrapped in q ... Q before the new text.
  auto wrapped = content_of(edit(100, 500, 200, 30, "", "x", 10));
  EXPECT_EQ(wrapped.rfind("q\nBT\n/F1 12 Tf", 0), 0u) << wrapped;

  // Characters: escapes once, Windows-1252, a line beyond it shaped whole.
  auto path = page_with(dir.file("chars.pdf"), "");
  std::string typed = "(a) \\ b\tc \xc3\xa0\xc3\xa8\xc3\xa9\xc3\xb9 \xe2\x82\xac \xce\xa9";
  ASSERT_TRUE(t::apply_text_edits_lopdf_fallback(path, 0, {edit(50, 700, 400, 20, "", typed, 12)}, {}).ok());
  auto text = kavro_test::pdftotext(path, 1);
  EXPECT_NE(text.find("(a) \\ b"), std::string::npos) << text;
  EXPECT_NE(text.find("\xc3\xa0\xc3\xa8\xc3\xa9\xc3\xb9 \xe2\x82\xac \xce\xa9"), std::string::npos) << text;
  EXPECT_EQ(text.find("\\\\"), std::string::npos) << text;
  EXPECT_TRUE(kavro_test::qpdf_check_clean(path));
}

TEST_F(TextEdit, FallbackResourcesNeverReplaceNames) {
  // Direct resources keep their fonts and gain KavroEditF1; a second edit reuses it.
  auto direct = page_with(dir.file("direct.pdf"), "BT /F1 12 Tf 300 100 Td (Keep) Tj ET");
  ASSERT_TRUE(t::apply_text_edits_lopdf_fallback(direct, 0, {edit(50, 700, 100, 20, "", "first")}, {}).ok());
  ASSERT_TRUE(t::apply_text_edits_lopdf_fallback(direct, 0, {edit(50, 600, 100, 20, "", "second")}, {}).ok());
  auto d = look(direct);
  EXPECT_EQ(d.fonts, (std::vector<std::string>{"F1", "KavroEditF1"}));
  auto text = kavro_test::pdftotext(direct, 1);
  EXPECT_NE(text.find("first"), std::string::npos);
  EXPECT_NE(text.find("second"), std::string::npos);
  EXPECT_NE(text.find("Keep"), std::string::npos);

  // A page inheriting its fonts gets a copy of them plus the new font; an
  // unrelated KavroEditF1 of the page stays as it was.
  auto q = kavro_test::new_pdf();
  auto page = kavro_test::add_page(*q, "BT /F1 12 Tf 300 100 Td (Inherited) Tj ET", QPDFObjectHandle::newNull());
  auto parent_res = kavro_test::font_resources(*q, "F1", kavro_test::standard_font(*q));
  parent_res.getKey("/Font").replaceKey("/KavroEditF1", kavro_test::standard_font(*q, "Courier"));
  q->getRoot().getKey("/Pages").replaceKey("/Resources", parent_res);
  auto inherited = dir.file("inherited.pdf");
  kavro_test::save(*q, inherited);
  ASSERT_TRUE(t::apply_text_edits_lopdf_fallback(inherited, 0, {edit(50, 700, 100, 20, "", "typed")}, {}).ok());
  EXPECT_EQ(look(inherited).fonts, (std::vector<std::string>{"F1", "KavroEditF1", "KavroEditF2"}));
  EXPECT_NE(kavro_test::pdftotext(inherited, 1).find("Inherited"), std::string::npos);

  // No resources anywhere: only the new font.
  auto bare_q = kavro_test::new_pdf();
  kavro_test::add_page(*bare_q, "0 0 5 5 re f", QPDFObjectHandle::newNull());
  auto bare = dir.file("bare.pdf");
  kavro_test::save(*bare_q, bare);
  ASSERT_TRUE(t::apply_text_edits_lopdf_fallback(bare, 0, {edit(50, 700, 100, 20, "", "alone")}, {}).ok());
  EXPECT_EQ(look(bare).fonts, (std::vector<std::string>{"KavroEditF1"}));

  // A page index beyond the document writes nothing.
  auto before = kavro_test::read_bytes(bare);
  ASSERT_TRUE(t::apply_text_edits_lopdf_fallback(bare, 4, {edit(50, 700, 100, 20, "", "x")}, {}).ok());
  EXPECT_EQ(kavro_test::read_bytes(bare), before);
}

TEST_F(TextEdit, ErrorsAndPermissions) {
  auto path = kavro_test::text_pdf(dir.file("a.pdf"), 1);
  EXPECT_FALSE(t::apply_text_edits(path, 3, {edit(0, 0, 1, 1, "", "x")}).ok());
  EXPECT_FALSE(t::apply_text_edits("/etc/kavro.pdf", 0, {edit(0, 0, 1, 1, "", "x")}).ok());
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(t::apply_text_edits(path, 0, {edit(72, 677, 95, 12, "alpha beta gamma", "delta")}).ok());
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TextEditRules, MatchingAndFonts) {
  EXPECT_EQ(t::normalized_edit_text_for_match("  Hello \n\t World  "), "Hello World");
  EXPECT_EQ(t::normalized_edit_text_for_match("A\xc2\xa0" "b"), "A b");
  EXPECT_EQ(t::normalized_edit_text_for_match(" \n "), "");
  struct Case {
    const char* font;
    bool problematic;
  } cases[] = {{"ABCDEF+Arial", true}, {"Symbol", true},       {"ZapfDingbats", true}, {"Wingdings-Regular", true},
               {"CIDFont+F1", true},   {"Identity-H", true},  {"Helvetica", false},   {"Times-Roman", false},
               {"", false},            {"SYMBOLIC", true}};
  for (const auto& c : cases) EXPECT_EQ(t::is_problematic_edit_font(c.font), c.problematic) << c.font;
}

TEST(TextEditRules, PayloadReader) {
  using nlohmann::json;
  auto list = t::read_text_edit_payload_list(json::parse(
      R"([{"x":1,"y":2.5,"width":3,"height":4,"original_text":"a","new_text":"b","font_size":12,"color":"#ff0000","extra":1},
          [1,2,3,4,"c","d",5,"#000000"]])"));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_FLOAT_EQ(list[0].y, 2.5f);
  EXPECT_EQ(list[0].new_text, "b");
  EXPECT_EQ(list[1].original_text, "c");
  EXPECT_FLOAT_EQ(list[1].font_size, 5);
  struct Bad {
    const char* json;
    const char* message;
  } bad[] = {
      {R"([{"x":1}])", "missing field `y`"},
      {R"([[1,2,3]])", "invalid length 3, expected struct TextEditPayload with 8 elements"},
      {R"(["x"])", "invalid type: string \"x\", expected struct TextEditPayload"},
      {R"([{"x":"1","y":2,"width":3,"height":4,"original_text":"a","new_text":"b","font_size":1,"color":"c"}])",
       "invalid type: string \"1\", expected f32"},
      {R"({"x":1})", "invalid type: map, expected a sequence"},
  };
  for (const auto& b : bad) {
    try {
      t::read_text_edit_payload_list(json::parse(b.json));
      ADD_FAILURE() << b.json;
    } catch (const kavro_desktop_lib::decode::DecodeError& e) {
      EXPECT_EQ(std::string(e.what()), b.message) << b.json;
    }
  }
}

TEST_F(TextEdit, CommandsThroughTheDispatcher) {
  auto path = kavro_test::text_pdf(dir.file("cmd.pdf"), 2);
  using nlohmann::json;
  auto blocks = kavro_test::invoke("get_text_blocks", {{"path", path}, {"pageIndex", 1}});
  ASSERT_TRUE(blocks.ok) << blocks.value;
  ASSERT_EQ(blocks.value.size(), 2u);
  EXPECT_EQ(blocks.value[0]["text"], "Kavro page 2");
  for (const char* key : {"text", "x", "y", "width", "height", "font_size", "color", "font_name", "bg_color"})
    EXPECT_TRUE(blocks.value[0].contains(key)) << key;

  auto at = kavro_test::invoke("get_text_block_at_position", {{"path", path}, {"pageIndex", 0}, {"pdfX", 5}, {"pdfY", 5}});
  ASSERT_TRUE(at.ok);
  EXPECT_TRUE(at.value.is_null());

  auto text = kavro_test::invoke("extract_page_text", {{"path", path}, {"pageIndex", 0}});
  ASSERT_TRUE(text.ok);
  EXPECT_EQ(text.value, "Kavro page 1\r\nalpha beta gamma");

  auto hits = kavro_test::invoke("search_pdf", {{"path", path}, {"query", "GAMMA"}, {"mode", "contains"}});
  ASSERT_TRUE(hits.ok);
  EXPECT_EQ(hits.value.size(), 2u);
  EXPECT_EQ(hits.value[1]["page_index"], 1);

  auto rects = kavro_test::invoke("get_search_rects", {{"path", path}, {"pageIndex", 0}, {"query", "beta"}, {"mode", "whole-word"}});
  ASSERT_TRUE(rects.ok);
  ASSERT_EQ(rects.value.size(), 1u);
  EXPECT_LT(rects.value[0]["left"].get<double>(), rects.value[0]["right"].get<double>());

  auto bad = kavro_test::invoke("apply_text_edits", {{"path", path}, {"pageIndex", 0}, {"edits", json::array({json::array({1, 2})})}});
  ASSERT_FALSE(bad.ok);
  EXPECT_NE(kavro_test::message_of(bad).find("invalid length 2, expected struct TextEditPayload with 8 elements"),
            std::string::npos) << bad.value;

  auto ok = kavro_test::invoke("apply_text_edits", {{"path", path}, {"pageIndex", 0}, {"edits", json::array({
      {{"x", 72}, {"y", 677}, {"width", 95}, {"height", 12}, {"original_text", "alpha beta gamma"},
       {"new_text", "replaced"}, {"font_size", 12}, {"color", "#000000"}}})}});
  ASSERT_TRUE(ok.ok) << ok.value;
  EXPECT_TRUE(ok.value.is_null());
  EXPECT_NE(kavro_test::pdftotext(path, 1).find("replaced"), std::string::npos);
}

namespace {

// pdftotext -bbox of page 1: each word with its box.
struct Word {
  std::string text;
  double x0, y0, x1, y1;
};
std::vector<Word> bbox_words(const std::string& path) {
  auto r = kavro_test::run_command({"pdftotext", "-bbox", "-f", "1", "-l", "1", path, "-"});
  std::vector<Word> out;
  std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), word), end; it != end; ++it)
    out.push_back({(*it)[5], std::stod((*it)[1]), std::stod((*it)[2]), std::stod((*it)[3]), std::stod((*it)[4])});
  return out;
}

// mutool's structured text of page 1: each character with the font and
// size that draw it.
struct DrawnChar {
  std::string c, font;
  double size, x, y;
};
std::vector<DrawnChar> drawn_chars(const std::string& path) {
  auto r = kavro_test::run_command({"mutool", "draw", "-q", "-F", "stext", "-o", "-", path, "1"});
  std::vector<DrawnChar> out;
  std::regex token(R"re(<font name="([^"]*)" size="([0-9.]+)"|<char [^>]*x="([-0-9.]+)" y="([-0-9.]+)"[^>]*c="([^"]*)")re");
  std::string font;
  double size = 0;
  for (std::sregex_iterator it(r.out.begin(), r.out.end(), token), end; it != end; ++it) {
    if ((*it)[1].matched) {
      font = (*it)[1];
      size = std::stod((*it)[2]);
    } else {
      out.push_back({(*it)[5], font, size, std::stod((*it)[3]), std::stod((*it)[4])});
    }
  }
  return out;
}

// The fonts pdffonts lists for page 1.
std::vector<std::string> pdffonts_names(const std::string& path) {
  auto r = kavro_test::run_command({"pdffonts", "-f", "1", "-l", "1", path});
  std::vector<std::string> out;
  std::istringstream in(r.out);
  std::string line;
  for (int n = 0; std::getline(in, line); ++n)
    if (n >= 2 && !line.empty()) out.push_back(line.substr(0, line.find(' ')));
  return out;
}

// The heading's line as get_text_blocks answers it.
std::optional<t::TextLine> line_with(const std::string& path, const std::string& text, size_t* block_chars = nullptr) {
  auto blocks = t::get_text_blocks(path, 0);
  if (!blocks.ok()) return std::nullopt;
  for (const auto& b : *blocks)
    for (const auto& l : b.lines)
      if (l.text == text) {
        if (block_chars) *block_chars = b.text.size();
        return l;
      }
  return std::nullopt;
}

}  // namespace

TEST_F(TextEdit, OneLineOfAMergedSectionChangesAlone) {
  auto path = kavro_test::office_section_pdf(dir.file("section.pdf"));
  size_t block_chars = 0;
  auto heading = line_with(path, "Introduzione al progetto", &block_chars);
  ASSERT_TRUE(heading);
  // The merge joins the whole section into one block; its line stands apart.
  const auto lines = kavro_test::office_section_lines();
  size_t all = 0;
  for (const auto& l : lines) all += l.size() + 1;
  EXPECT_GE(block_chars + 1, all);
  EXPECT_NEAR(heading->font_size, 18, 0.5);

  const auto words_before = bbox_words(path);
  const auto chars_before = drawn_chars(path);
  ASSERT_FALSE(chars_before.empty());
  auto r = t::apply_text_edits(path, 0,
                               {edit(heading->x, heading->y, heading->width, heading->height, heading->text,
                                     "Introduzione al progetto v2", heading->font_size, heading->color)});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_TRUE(kavro_test::qpdf_check_clean(path));

  // pdftotext: every word keeps its box (those of the edited line may move
  // along it by the kerning the new text does not repeat); "v2" is new text
  // right of the heading.
  const auto words_after = bbox_words(path);
  ASSERT_EQ(words_after.size(), words_before.size() + 1);
  const double heading_top = 792 - (heading->y + heading->height);  // pdftotext's y runs down
  for (const auto& w : words_before) {
    const bool edited_line = std::fabs(w.y0 - heading_top) < 4;
    const double along = edited_line ? 0.5 : 0.05;
    auto same = std::find_if(words_after.begin(), words_after.end(), [&](const Word& a) {
      return a.text == w.text && std::fabs(a.x0 - w.x0) < along && std::fabs(a.y0 - w.y0) < 0.05 &&
             std::fabs(a.x1 - w.x1) < along && std::fabs(a.y1 - w.y1) < 0.05;
    });
    EXPECT_NE(same, words_after.end()) << w.text << " moved or changed";
  }
  auto v2 = std::find_if(words_after.begin(), words_after.end(), [](const Word& w) { return w.text == "v2"; });
  ASSERT_NE(v2, words_after.end());
  auto progetto = std::find_if(words_before.begin(), words_before.end(), [](const Word& w) { return w.text == "progetto"; });
  ASSERT_NE(progetto, words_before.end());
  EXPECT_GT(v2->x0, progetto->x1);
  EXPECT_NEAR(v2->y1, progetto->y1, 1.0);

  // mutool: the other lines keep font and size, the heading keeps its own
  // for the letters its subset has, and "v" and "2" come from a font that
  // has them (the subset's widths give them none): Helvetica, bold like the heading.
  const auto chars_after = drawn_chars(path);
  ASSERT_EQ(chars_after.size(), chars_before.size() + 3);
  for (const auto& c : chars_before) {
    const double along = std::fabs(c.size - 18) < 0.01 ? 0.5 : 0.05;  // the edited line's size
    auto same = std::find_if(chars_after.begin(), chars_after.end(), [&](const DrawnChar& a) {
      return a.c == c.c && a.font == c.font && std::fabs(a.size - c.size) < 0.01 && std::fabs(a.x - c.x) < along &&
             std::fabs(a.y - c.y) < 0.05;
    });
    EXPECT_NE(same, chars_after.end()) << c.c << " at " << c.x << "," << c.y << " changed";
  }
  auto first = std::find_if(chars_before.begin(), chars_before.end(), [](const DrawnChar& c) { return c.c == "I"; });
  ASSERT_NE(first, chars_before.end());
  for (const char* added : {"v", "2"}) {
    auto it = std::find_if(chars_after.begin(), chars_after.end(), [&](const DrawnChar& a) {
      return a.c == added && a.x > progetto->x1 && std::fabs(a.y - first->y) < 0.05;
    });
    ASSERT_NE(it, chars_after.end()) << added;
    EXPECT_NE(it->font.find("Helvetica-Bold"), std::string::npos) << added << " in " << it->font;
    EXPECT_NEAR(it->size, 18, 0.01);
  }
  auto fonts = pdffonts_names(path);
  for (const char* f : {"BAAAAA+LiberationSans-Bold", "CAAAAA+LiberationSans", "Helvetica-Bold"})
    EXPECT_TRUE(has(fonts, f)) << f;
  EXPECT_NE(kavro_test::pdftotext(path, 1).find("Introduzione al progetto v2"), std::string::npos);
}

TEST(TextEditRules, FontCoverage) {
  // bfchar and bfrange (both forms), ligatures left out.
  auto m = t::parse_to_unicode(
      "2 beginbfchar <01> <0041> <02> <00660069> endbfchar\n"
      "2 beginbfrange <10> <12> <0061> <20> <21> [<0031> <0032>] endbfrange");
  EXPECT_EQ(m, (std::map<std::string, char32_t>{{"\x01", U'A'}, {"\x10", U'a'}, {"\x11", U'b'}, {"\x12", U'c'},
                                                 {"\x20", U'1'}, {"\x21", U'2'}}));
  // Malformed or hostile CMaps give what they can, quickly.
  EXPECT_TRUE(t::parse_to_unicode("beginbfchar <01> endbfchar <02> <0042> [ ] << >> %").empty());
  std::string hostile;
  for (int i = 0; i < 2000; ++i) hostile += "1 beginbfrange <0000> <FFFF> <0041> endbfrange\n";
  EXPECT_LE(t::parse_to_unicode(hostile).size(), 65536u);
  QPDF q;
  q.emptyPDF();
  // Codes from the CMap, only where /Widths gives a width.
  auto subset = QPDFObjectHandle::parse("<< /Type /Font /Subtype /TrueType /FirstChar 1 /LastChar 3 /Widths [500 0 600] >>");
  subset.replaceKey("/ToUnicode", q.newStream("1 beginbfrange <01> <03> <0041> endbfrange"));
  auto cov = t::FontCoverage::of(subset);
  EXPECT_EQ(cov.code_of(U'A'), std::string("\x01"));
  EXPECT_FALSE(cov.code_of(U'B'));  // width 0: the subset has no glyph
  EXPECT_EQ(cov.code_of(U'C'), std::string("\x03"));
  EXPECT_FALSE(cov.code_of(U'v'));
  // WinAnsi without a CMap, a standard font without an encoding, and fonts that cover nothing.
  auto winansi = t::FontCoverage::of(QPDFObjectHandle::parse(
      "<< /Type /Font /Subtype /TrueType /Encoding /WinAnsiEncoding /FirstChar 117 /LastChar 117 /Widths [556] >>"));
  EXPECT_EQ(winansi.code_of(U'u'), std::string("u"));
  EXPECT_FALSE(winansi.code_of(U'v'));  // past the end of /Widths
  auto helv = t::FontCoverage::of(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
  EXPECT_EQ(helv.code_of(U'v'), std::string("v"));
  EXPECT_FALSE(helv.code_of(U'\''));
  EXPECT_TRUE(t::FontCoverage::of(QPDFObjectHandle::parse("<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H >>")).empty());
  EXPECT_TRUE(t::FontCoverage::of(QPDFObjectHandle::newNull()).empty());
}
