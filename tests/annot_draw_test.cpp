// Drawing of flattened annotations, their colours and their records.
#include <gtest/gtest.h>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "annot_fixtures.h"
#include "src/pdf/annotations/annotation_colors.h"
#include "src/pdf/annotations/flatten_draw.h"
#include "src/pdf/annotations/flatten_record.h"
#include "src/pdf/annotations/signature_image.h"
#include "src/util/json_decode.h"

using namespace kavro_desktop_lib::pdf::annotations;
using nlohmann::json;

namespace {

// Checks the drawing layer without rendering: records built in memory are turned into PDF content
// operators and compared with the expected text. The helper here sets the type, box and red colour
// and leaves the other fields at their defaults; tests change what they need and pass the record
// through draw. Boxes are fractions of the page from its top left, while operators count points
// from the bottom left. Colour parsing, signature images and JSON records are tested directly,
// without draw.
FlattenAnnotation annot(const std::string& type, float x = 0.1f, float y = 0.1f, float w = 0.5f, float h = 0.25f) {
  FlattenAnnotation a;
  a.type = type;
  a.x = x, a.y = y, a.width = w, a.height = h;
  a.color = "#ff0000";
  return a;
}

// Page 200 × 100 keeps the numbers readable: x 0.1 -> 20, y 0.1 / h 0.25 -> Yb 65.
std::string draw(const FlattenAnnotation& a, const SignatureImageRef* sig = nullptr) {
  ContentBuilder out;
  draw_annotation(out, a, 200, 100, sig);
  return out.bytes();
}

}  // namespace

TEST(AnnotColors, ReadersDifferOnShortAndBadTexts) {
  auto k = [](int n) { return n / 255.0f; };
  struct Case {
    const char* text;
    Rgb stroke;
  } strokes[] = {
      {"#ff8000", {1, k(128), 0}}, {"ff8000", {1, k(128), 0}}, {"##ff8000", {1, k(128), 0}},
      {"#f00", {k(240), 0, 0}},    {"#zz8000", {0, k(128), 0}}, {"#+f0000", {k(15), 0, 0}},
      {"#ff800012", {1, k(128), 0}}, {"#\xc3\xa9" "ffff", {0, 1, 1}},  // a pair that is a non-ASCII letter
  };
  // After the leading # signs the text is read in pairs: "#f00" gives f0 = 240, then no whole
  // pair, so green and blue are 0. An unreadable pair zeroes its own channel only, "+f" still
  // reads as 15, and digits past the third pair are ignored.
  for (const auto& c : strokes) EXPECT_EQ(stroke_color(c.text), c.stroke) << c.text;

  EXPECT_FALSE(fill_color(std::nullopt));
  EXPECT_FALSE(fill_color(std::string("none")));
  EXPECT_FALSE(fill_color(std::string("")));
  EXPECT_FALSE(fill_color(std::string("None")));
  // An unreadable pair means no fill at all, where stroke_color keeps the other channels. Missing
  // pairs still count as 0, so "#" alone is black although the empty text is no fill.
  EXPECT_FALSE(fill_color(std::string("#zz8000")));
  EXPECT_EQ(fill_color(std::string("#")), (Rgb{0, 0, 0}));
  EXPECT_EQ(fill_color(std::string("#00ff")), (Rgb{0, 1, 0}));

  // Here a missing channel becomes 136 and an unreadable one 128: "#f00" holds one whole pair, so
  // green and blue fall back to 136.
  EXPECT_EQ(watermark_color("#f00"), (Rgb{k(240), k(136), k(136)}));
  EXPECT_EQ(watermark_color(""), (Rgb{k(136), k(136), k(136)}));
  EXPECT_EQ(watermark_color("#zz0000"), (Rgb{k(128), 0, 0}));
}

// The default box spans x 20 to 120 and y 65 to 90. A line without points follows the diagonal
// from top left to bottom right. For the arrow ending at (100, 50) with width 2, the head's tip is
// at 102 and its base at 82, 7 to either side. The underline sits at 65 + 0.12 * 25 = 68, the
// strikethrough halfway at 77.5.
TEST(AnnotDraw, VectorTypes) {
  struct Case {
    std::function<void(FlattenAnnotation&)> set;
    const char* type;
    // Compared byte for byte, so order counts: the fill comes before the outline, which it would
    // otherwise partly cover. Width 0 still strokes a rectangle but leaves a filled triangle with
    // its fill alone.
    std::string want;
  } cases[] = {
      {{}, "line", "1 0 0 RG\n1 w\n20 90 m\n120 65 l\nS\n"},
      {[](auto& a) { a.start_point = PagePoint{0.5f, 0.5f}, a.end_point = PagePoint{0.25f, 0}; }, "line",
       "1 0 0 RG\n1 w\n100 50 m\n50 100 l\nS\n"},
      {[](auto& a) { a.points = std::vector<PagePoint>{{0, 1}, {0.5f, 0.5f}}; }, "line", "1 0 0 RG\n1 w\n0 0 m\n100 50 l\nS\n"},
      {[](auto& a) { a.start_point = PagePoint{0, 0.5f}, a.end_point = PagePoint{0.5f, 0.5f}, a.stroke_width = 2; }, "arrow",
       "1 0 0 RG\n2 w\n0 50 m\n100 50 l\nS\n1 0 0 rg\n102 50 m\n82 57 l\n82 43 l\nh\nf\n"},
      {[](auto& a) { a.fill = "#00ff00"; }, "rectangle", "0 1 0 rg\n20 65 100 25 re\nf\n1 0 0 RG\n1 w\n20 65 100 25 re\nS\n"},
      {[](auto& a) { a.stroke_width = 0; }, "rectangle", "1 0 0 RG\n0 w\n20 65 100 25 re\nS\n"},
      {{}, "polygon", "1 0 0 RG\n1 w\n20 65 100 25 re\nS\n"},
      {[](auto& a) { a.points = std::vector<PagePoint>{{0, 1}, {1, 1}, {0.5f, 0}}; }, "polygon",
       "1 0 0 RG\n1 w\n0 0 m\n200 0 l\n100 100 l\nh\nS\n"},
      {[](auto& a) { a.fill = "#0000ff", a.stroke_width = 2; }, "diamond",
       "0 0 1 rg\n1 0 0 RG\n2 w\n70 90 m\n120 77.5 l\n70 65 l\n20 77.5 l\nh\nb\n"},
      {{}, "diamond", "1 0 0 RG\n1 w\n70 90 m\n120 77.5 l\n70 65 l\n20 77.5 l\nh\nS\n"},
      {[](auto& a) { a.fill = "#0000ff", a.stroke_width = 0; }, "triangle", "0 0 1 rg\n70 90 m\n120 65 l\n20 65 l\nh\nf\n"},
      {[](auto& a) { a.points = std::vector<PagePoint>{{0.5f, 0.5f}}; }, "freehand", ""},
      {[](auto& a) { a.points = std::vector<PagePoint>{{0, 0}, {0.5f, 0.5f}, {1, 1}}; }, "freehand",
       "1 0 0 RG\n2 w\n1 J\n1 j\n0 100 m\n100 50 l\n200 0 l\nS\n"},
      {{}, "highlight", "1 0 0 rg\n20 65 100 25 re\nf\n"},
      {{}, "underline", "1 0 0 RG\n1.25 w\n20 68 m\n120 68 l\nS\n"},
      {{}, "strikethrough", "1 0 0 RG\n1.25 w\n20 77.5 m\n120 77.5 l\nS\n"},
      {[](auto& a) { a.fill = "#ffffff", a.stroke_width = 9; }, "redact", "0 0 0 rg\n20 65 100 25 re\nf\n"},
      {{}, "Text", ""},
      {{}, "stamp", ""},
  };
  for (const auto& c : cases) {
    FlattenAnnotation a = annot(c.type);
    if (c.set) c.set(a);
    EXPECT_EQ(draw(a), c.want) << c.type;
  }
  // Ellipse: four curves, painted straight after (no h); filled only when sw is 0.
  FlattenAnnotation e = annot("ellipse");
  e.fill = "#0000ff";
  e.stroke_width = 0;
  std::string out = draw(e);
  EXPECT_EQ(out.rfind("0 0 1 rg\n120 77.5 m\n", 0), 0u) << out;
  // Control points lie 0.5523 of a radius from the centre lines: 77.5 + 0.5523 * 12.5 = 84.4037
  // and 70 + 0.5523 * 50 = 97.615.
  EXPECT_NE(out.find("120 84.4037 97.615 90 70 90 c\n"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(" 120 77.5 c\nf\n")) << out;
  EXPECT_EQ(out.find("RG"), std::string::npos);
}

TEST(AnnotDraw, TextLayout) {
  FlattenAnnotation t = annot("text", 0, 0, 1, 0.5f);  // box 200 × 50 at the top, Yb 50
  // Leading spaces are trimmed, the final newline adds no line, and brackets and backslashes must
  // be escaped in a PDF string. The negative Td after each shown line undoes its move, so the next
  // Td starts from the origin again.
  t.text = "  uno\n \ntre(\\)\n";
  t.font_size = 10;
  // b = 100 - 8.2 - 2 = 89.8; the blank line moves it by 12 without a test.
  EXPECT_EQ(draw(t),
            "1 0 0 rg\nBT\n/KavroFlatF1 10 Tf\n2 89.8 Td\n(uno) Tj\n-2 -89.8 Td\n"
            "2 65.8 Td\n(tre\\(\\\\\\)) Tj\n-2 -65.8 Td\nET\n");

  t.text = "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xce\xb1\r\nx";
  // One Windows-1252 byte a character, "?" where the code page has none.
  ContentBuilder b;
  draw_annotation(b, t, 200, 100, nullptr);
  std::vector<std::string> shown;
  for (const auto& op : b.ops())
    if (op.op == "Tj") shown.push_back(QPDFObjectHandle(op.operands[0]).getStringValue());
  // The emoji is four bytes in UTF-8 but gives a single question mark, and \r\n ends one line
  // without leaving a \r behind.
  EXPECT_EQ(shown, (std::vector<std::string>{"caf\xe9 \x80 ? ?", "x"}));

  // A box shorter than a line: the first line anyway, nothing else.
  FlattenAnnotation low = annot("text", 0, 0.9f, 1, 0.05f);
  // This box runs from y 10 down to 5, so the first baseline is 10 - 8.2 - 2 = -0.2, already below
  // the box.
  low.text = "one\ntwo";
  EXPECT_EQ(draw(low), "1 0 0 rg\nBT\n/KavroFlatF1 10 Tf\n2 -0.2 Td\n(one) Tj\n-2 0.2 Td\nET\n");

  // Sizes clamp per type; an empty text draws nothing.
  low.font_size = 200;
  EXPECT_NE(draw(low).find("/KavroFlatF1 96 Tf"), std::string::npos);
  low.font_size = 2;
  EXPECT_NE(draw(low).find("/KavroFlatF1 6 Tf"), std::string::npos);
  low.text = " \t ";
  EXPECT_EQ(draw(low), "");
}

// The border is the fill colour times 0.7. A missing text becomes "Nota", while a blank one leaves
// the box empty. The default size is 9, against 10 for text boxes, and the baseline is 90 - 0.82 *
// 9 - 2 = 80.62.
TEST(AnnotDraw, StickyNotes) {
  FlattenAnnotation n = annot("sticky-note");
  const std::string box =
      "1 0 0 rg\n20 65 100 25 re\nf\n0.7 0 0 RG\n0.75 w\n20 65 100 25 re\nS\n";
  EXPECT_EQ(draw(n), box + "0.1 0.1 0.1 rg\nBT\n/KavroFlatF1 9 Tf\n22 80.62 Td\n(Nota) Tj\n-22 -80.62 Td\nET\n");
  n.text = "   ";
  EXPECT_EQ(draw(n), box);
  // Size stops at 18 here, not at 96; finding 120 letters in a row but not 121 pins the cut
  // exactly.
  n.text = std::string(150, 'a');
  n.font_size = 30;
  std::string out = draw(n);
  EXPECT_NE(out.find("/KavroFlatF1 18 Tf"), std::string::npos);
  EXPECT_NE(out.find("(" + std::string(120, 'a') + ") Tj"), std::string::npos);
  EXPECT_EQ(out.find(std::string(121, 'a')), std::string::npos);
}

TEST(AnnotDraw, Signatures) {
  FlattenAnnotation s = annot("signature", 0, 0, 0.5f, 1);  // 100 × 100 box at 0, 0
  // The image keeps its proportions and is centred: 200 x 100 pixels become 100 x 50 points with
  // 25 left above and below. No q or Q is written, so the matrix holds for whatever follows until
  // the user of these bytes restores the state.
  SignatureImageRef wide{"KavroSig0", 200, 100}, tall{"KavroSig3", 100, 200};
  EXPECT_EQ(draw(s, &wide), "100 0 0 50 0 25 cm\n/KavroSig0 Do\n");
  EXPECT_EQ(draw(s, &tall), "50 0 0 100 25 0 cm\n/KavroSig3 Do\n");
  EXPECT_EQ(draw(s),
            "0.93 0.96 1 rg\n0 0 100 100 re\nf\n0.2 0.4 0.8 RG\n0.75 w\n0 0 100 100 re\nS\n"
            "0.1 0.2 0.5 rg\nBT\n/KavroFlatF1 10 Tf\n3 89.8 Td\n(Firma) Tj\n-3 -89.8 Td\nET\n");
}

TEST(SignatureImage, DecodesDataUrlsAndBareBase64) {
  using annot_fixtures::base64;
  using annot_fixtures::png_rgba;
  const std::string opaque = png_rgba(4, 2, [](int x, int) { return x < 2 ? 0x102030ffu : 0xffffffffu; });
  const std::string clear = png_rgba(4, 2, [](int x, int) { return x < 2 ? 0x000000ffu : 0x00000000u; });
  QPDF q;
  q.emptyPDF();
  // An opaque picture must add one object, with no mask, and a failed one none.
  int before = q.getObjectCount();

  auto one = add_signature_image(q, "data:image/png;base64," + base64(opaque));
  ASSERT_TRUE(one);
  EXPECT_EQ(int(q.getObjectCount()) - before, 1);
  auto img = q.getObject(one->image);
  EXPECT_EQ(one->width, 4u);
  EXPECT_FALSE(img.getDict().hasKey("/SMask"));
  auto data = img.getStreamData();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data->getBuffer()), 3), "\x10\x20\x30");
  EXPECT_EQ(data->getSize(), 4u * 2 * 3);

  auto two = add_signature_image(q, " " + base64(clear) + "\n");
  ASSERT_TRUE(two);
  auto mask = q.getObject(two->image).getDict().getKey("/SMask");
  ASSERT_TRUE(mask.isStream());
  EXPECT_LT(mask.getObjGen().getObj(), two->image.getObj()) << "the mask comes first";
  EXPECT_EQ(mask.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
  auto alpha = mask.getStreamData();
  // The expected bytes include zeros, so the length is given; a plain C string would end at the
  // first.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(alpha->getBuffer()), 4), std::string("\xff\xff\0\0", 4));

  std::string unpadded = base64(opaque);
  while (unpadded.back() == '=') unpadded.pop_back();
  int count = q.getObjectCount();
  // A PNG whose length is a multiple of 3 encodes without padding, so nothing was stripped and the
  // text is still valid; the check is skipped then.
  if (unpadded.size() % 4 != 0) EXPECT_FALSE(add_signature_image(q, "data:image/png;base64," + unpadded));
  EXPECT_FALSE(add_signature_image(q, base64("not an image")));
  EXPECT_FALSE(add_signature_image(q, ""));
  EXPECT_EQ(int(q.getObjectCount()), count);
  EXPECT_EQ(signature_payload("data:image/png;base64,QUJD,extra"), "QUJD");
  EXPECT_EQ(signature_payload("data:nocomma"), "data:nocomma");
}

TEST(FlattenRecord, ReadsObjectsAndArrays) {
  // The unknown key is ignored, the null fill counts as absent and the missing opacity becomes 1.
  json obj = {{"type", "line"}, {"page_index", 2u}, {"x", 0.1}, {"y", 0}, {"width", 1}, {"height", 0.5},
              {"color", "#000000"}, {"points", {{0.1, 0.2}, {0.3, 0.4}}}, {"fill", nullptr}, {"extra", true},
              {"start_point", {0.5, 0.5}}};
  auto a = read_flatten_annotation(obj);
  EXPECT_EQ(a.page_index, 2u);
  EXPECT_FLOAT_EQ(a.opacity, 1);
  ASSERT_TRUE(a.points);
  EXPECT_FLOAT_EQ((*a.points)[1][1], 0.4f);
  EXPECT_FALSE(a.fill);
  ASSERT_TRUE(a.start_point);

  // The same record by position: all 19 places are required, null where a field is unset. Index 7
  // is the opacity, 12 bold, 18 the stroke opacity.
  json arr = json::array({"rectangle", 0u, 0, 0, 1, 1, "#fff", 0.5, 2, nullptr, nullptr, nullptr, true, nullptr,
                          nullptr, nullptr, "none", nullptr, 0.25});
  auto b = read_flatten_annotation(arr);
  EXPECT_FLOAT_EQ(b.opacity, 0.5f);
  EXPECT_EQ(b.bold, true);
  EXPECT_FLOAT_EQ(*b.stroke_opacity, 0.25f);

  auto fails = [](const json& v) {
    try {
      read_flatten_annotation_list(v);
    } catch (const kavro_desktop_lib::decode::DecodeError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  json short_arr = arr;
  short_arr.erase(short_arr.size() - 1);
  EXPECT_EQ(fails(json::array({short_arr})), "invalid length 18, expected struct FlattenAnnotation with 19 elements");
  EXPECT_EQ(fails(json::array({"x"})), "invalid type: string \"x\", expected struct FlattenAnnotation");
  json missing = obj;
  missing.erase("color");
  EXPECT_EQ(fails(json::array({missing})), "missing field `color`");
  json negative = obj;
  negative["page_index"] = -1;
  EXPECT_EQ(fails(json::array({negative})), "invalid value: integer `-1`, expected u32");
  json bad_point = obj;
  bad_point["points"] = {{0.1}};
  EXPECT_EQ(fails(json::array({bad_point})), "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(fails(json::object()), "invalid type: map, expected a sequence");
}
