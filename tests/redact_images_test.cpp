// Image and form redaction: the walk over page content, copy on write.
#include <gtest/gtest.h>

#include <zlib.h>

#include "content_stream_fixtures.h"
#include "src/pdf/redaction/redact_images.h"

using namespace kavro_desktop_lib::pdf::annotations;
using OH = QPDFObjectHandle;
using kavro_desktop_lib::Result;

namespace {

// Decodes generalized filters such as Flate and ASCIIHex before copying the bytes out, so tests
// compare sample values or operators rather than the stored encoding. A stream without a filter
// comes back as it is.
std::string data_of(OH s) {
  auto b = s.getStreamData(qpdf_dl_generalized);
  return std::string(reinterpret_cast<const char*>(b->getBuffer()), b->getSize());
}

// A grey image, every sample `value`.
OH grey_image(QPDF& q, int w, int h, char value = '\xc8') {
  // The stream gets no /Filter and holds one byte per sample, so row y, column x is at y * w + x,
  // the layout zero_at reads. Widening w first keeps the product out of int arithmetic.
  OH s = q.newStream(std::string(size_t(w) * h, value));
  s.getDict().replaceKey("/Type", OH::newName("/XObject"));
  s.getDict().replaceKey("/Subtype", OH::newName("/Image"));
  s.getDict().replaceKey("/Width", OH::newInteger(w));
  s.getDict().replaceKey("/Height", OH::newInteger(h));
  s.getDict().replaceKey("/ColorSpace", OH::newName("/DeviceGray"));
  s.getDict().replaceKey("/BitsPerComponent", OH::newInteger(8));
  return s;
}

// `extra` is raw PDF dictionary text, which is parsed and copied key by key into the stream's own
// dictionary. Leaving `xobjects` out passes an uninitialized handle, and the form then has no
// /Resources at all.
OH form(QPDF& q, const std::string& content, const std::string& extra, OH xobjects = OH()) {
  OH f = q.newStream(content);
  OH d = OH::parse("<< /Type /XObject /Subtype /Form " + extra + " >>");
  for (auto& [k, v] : d.ditems()) f.getDict().replaceKey(k, v);
  if (xobjects.isInitialized()) {
    OH res = OH::newDictionary();
    res.replaceKey("/XObject", xobjects);
    f.getDict().replaceKey("/Resources", res);
  }
  return f;
}

// Names are given without the slash, which is added here as it is in drawn().
OH xobjects(std::initializer_list<std::pair<const char*, OH>> entries) {
  OH d = OH::newDictionary();
  for (auto& [k, v] : entries) d.replaceKey(std::string("/") + k, v);
  return d;
}

OH resources_with(OH xo) {
  OH r = OH::newDictionary();
  r.replaceKey("/XObject", xo);
  return r;
}

// Looks the name up at the time of the call, so after redaction it returns whatever the page now
// draws under that name. The lookup reads the page's own /Resources and does not climb to a parent
// page node.
OH drawn(OH page, const char* name) { return page.getKey("/Resources").getKey("/XObject").getKey(std::string("/") + name); }

Result<ImageRedaction> redact(QPDF& q, OH page, Operations* ops_out, std::vector<Rectangle> rects) {
  auto ops = decode_page_content(page);
  EXPECT_TRUE(ops.ok());
  auto r = redact_images_in_rects(q, page, *ops, rects);
  // Copied only after the call, because the redaction renames operands inside `ops` itself. Tests
  // find renamed drawings through this list, not through the page's stored content.
  if (ops_out) *ops_out = *ops;
  return r;
}

// Rows of a grey image blanked: which (x, y) are 0.
bool zero_at(const std::string& px, int w, int x, int y) { return px[size_t(y) * w + x] == 0; }

}  // namespace

TEST(RedactImages, BlanksAPrivateCopyAndLeavesOtherPagesAlone) {
  auto q = kavro_test::new_pdf();
  OH img = grey_image(*q, 300, 150);
  // The image spans x 50 to 250 and y 600 to 700, so one point is 1.5 samples. Both pages share
  // the image object but have separate resource dictionaries, so one page can be repointed without
  // the other.
  const char* content = "q 200 0 0 100 50 600 cm /Im1 Do Q";
  OH p1 = kavro_test::add_page(*q, content, resources_with(xobjects({{"Im1", img}})));
  OH p2 = kavro_test::add_page(*q, content, resources_with(xobjects({{"Im1", img}})));

  auto r = redact(*q, p1, nullptr, {{100, 620, 200, 680}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->changes, 1u);
  EXPECT_FALSE(r->content_changed) << "a name drawn once names its copy";
  OH copy = drawn(p1, "Im1");
  // Object numbers tell a copy from the original: equal numbers mean the same indirect object,
  // whatever its data.
  EXPECT_NE(copy.getObjGen(), img.getObjGen());
  std::string px = data_of(copy);
  // The box runs from column (100 - 50) * 1.5 = 75 to 225, and, counting rows down from the top at
  // 700, from row 30 to 120. Those edges fall exactly on sample boundaries, and the samples
  // touching them are blanked too, hence 74 and 29 at one corner and 225 and 120 at the other.
  // Column 73 and row 121 must survive.
  EXPECT_TRUE(zero_at(px, 300, 74, 29));
  EXPECT_TRUE(zero_at(px, 300, 225, 120));
  EXPECT_FALSE(zero_at(px, 300, 73, 29));
  EXPECT_FALSE(zero_at(px, 300, 74, 121));
  EXPECT_EQ(drawn(p2, "Im1").getObjGen(), img.getObjGen());
  EXPECT_EQ(data_of(img), std::string(300 * 150, '\xc8'));
}

// The name each "Do" of `ops` draws, in order.
std::vector<std::string> drawn_names(Operations ops) {
  // The slash is stripped so that a result can go straight to drawn(). Each Do must have a name
  // operand, since at(0) throws on an empty list.
  std::vector<std::string> out;
  for (auto& op : ops)
    if (op.op == "Do") out.push_back(op.operands.at(0).getName().substr(1));
  return out;
}

// Both drawings use the name /I, so repointing that name would blank the same samples in both
// places. A drawing that is hit therefore gets a new name, which is why content_changed is
// expected here but not when the name is drawn once.
TEST(RedactImages, ImageDrawnTwiceIsCopiedPerDrawing) {
  struct Case {
    std::vector<Rectangle> rects;
    bool first_hit, second_hit;
  } cases[] = {
      {{{0, 0, 24, 100}, {276, 0, 300, 100}}, true, true},  // left quarter of the first, right of the second
      {{{0, 0, 24, 100}}, true, false},
      {{{276, 0, 300, 100}}, false, true},
  };
  for (const auto& c : cases) {
    auto q = kavro_test::new_pdf();
    // Drawn 100 points wide, each sample covers 10 points. The box at 0 to 24 reaches columns 0 to
    // 2 of the first drawing. The box at 276 to 300 is 76 to 100 within the second drawing, so
    // columns 7 to 9. Columns 0 and 9 are thus enough to tell the two apart.
    OH img = grey_image(*q, 10, 10);
    OH p = kavro_test::add_page(*q, "q 100 0 0 100 0 0 cm /I Do Q q 100 0 0 100 200 0 cm /I Do Q",
                                resources_with(xobjects({{"I", img}})));
    Operations ops;
    auto r = redact(*q, p, &ops, c.rects);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->changes, uint32_t(c.first_hit) + uint32_t(c.second_hit));
    EXPECT_TRUE(r->content_changed);
    auto names = drawn_names(ops);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names[0], names[1]);
    OH first = drawn(p, names[0].c_str()), second = drawn(p, names[1].c_str());
    // The original name stays with a drawing exactly when no box touches it. When both are hit,
    // neither keeps it.
    EXPECT_EQ(names[0] == "I", !c.first_hit);
    EXPECT_EQ(names[1] == "I", !c.second_hit);
    // Each drawing shows its own pixels under its own box and nothing else blanked.
    const std::string a = data_of(first), b = data_of(second);
    EXPECT_EQ(zero_at(a, 10, 0, 5), c.first_hit);
    EXPECT_FALSE(zero_at(a, 10, 9, 5));
    EXPECT_FALSE(zero_at(b, 10, 0, 5));
    EXPECT_EQ(zero_at(b, 10, 9, 5), c.second_hit);
    EXPECT_EQ(data_of(img), std::string(100, '\xc8'));
  }
}

TEST(RedactImages, FormDrawnTwiceIsCopiedForTheDrawingUnderTheBox) {
  auto q = kavro_test::new_pdf();
  OH img = grey_image(*q, 10, 10);
  OH f = form(*q, "q 100 0 0 100 0 0 cm /Img Do Q", "/BBox [0 0 100 100]", xobjects({{"Img", img}}));
  OH p = kavro_test::add_page(*q, "q 1 0 0 1 0 0 cm /F Do Q q 1 0 0 1 300 300 cm /F Do Q",
                              resources_with(xobjects({{"F", f}})));
  Operations ops;
  auto r = redact(*q, p, &ops, {{300, 300, 349, 400}});  // the left half of the second drawing
  ASSERT_TRUE(r.ok());
  auto names = drawn_names(ops);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "F") << "the clear drawing keeps the original";
  EXPECT_EQ(drawn(p, "F").getObjGen(), f.getObjGen());
  OH copy = drawn(p, names[1].c_str());
  EXPECT_NE(copy.getObjGen(), f.getObjGen());
  // The blanked image is reached through the form copy's own resources. The box covers 0 to 49 of
  // the form's 100 points, so column 0 is blanked and column 9 is kept.
  std::string px = data_of(copy.getDict().getKey("/Resources").getKey("/XObject").getKey("/Img"));
  EXPECT_TRUE(zero_at(px, 10, 0, 5));
  EXPECT_FALSE(zero_at(px, 10, 9, 5));
  EXPECT_EQ(data_of(img), std::string(100, '\xc8'));
}

TEST(RedactImages, FormsAreDescendedOrWiped) {
  auto q = kavro_test::new_pdf();
  OH img = grey_image(*q, 10, 10);
  // The form draws the image over its unit box scaled by /Matrix to 100 x 100 at 300, 300.
  OH f = form(*q, "q 1 0 0 1 0 0 cm /Img Do Q", "/BBox [0 0 1 1] /Matrix [100 0 0 100 300 300]",
              xobjects({{"Img", img}}));
  OH far = form(*q, "q 1 0 0 1 0 0 cm /Img Do Q", "/BBox [0 0 1 1] /Matrix [10 0 0 10 0 0]", xobjects({{"Img", img}}));
  OH p = kavro_test::add_page(*q, "/F Do /G Do", resources_with(xobjects({{"F", f}, {"G", far}})));
  auto r = redact(*q, p, nullptr, {{300, 300, 349, 400}});
  ASSERT_TRUE(r.ok());
  // Only the blanked image counts as a change; the form copied to hold it adds nothing.
  EXPECT_EQ(r->changes, 1u);
  OH fcopy = drawn(p, "F");
  EXPECT_NE(fcopy.getObjGen(), f.getObjGen());
  EXPECT_EQ(drawn(p, "G").getObjGen(), far.getObjGen()) << "a form away from every rectangle is not entered";
  OH icopy = fcopy.getDict().getKey("/Resources").getKey("/XObject").getKey("/Img");
  EXPECT_NE(icopy.getObjGen(), img.getObjGen());
  std::string px = data_of(icopy);
  // The box spans the full height and x 300 to 349, which is 0 to 4.9 samples across. Columns 0 to
  // 4 go in every row, and column 6 is clear of the edge. This holds only if /Matrix is applied on
  // entering the form.
  EXPECT_TRUE(zero_at(px, 10, 0, 0));
  EXPECT_TRUE(zero_at(px, 10, 4, 9));
  EXPECT_FALSE(zero_at(px, 10, 6, 0));
  EXPECT_EQ(data_of(img), std::string(100, '\xc8'));
  // Checks that the original form's resources were not edited through a dictionary shared with the
  // copy.
  EXPECT_EQ(f.getDict().getKey("/Resources").getKey("/XObject").getKey("/Img").getObjGen(), img.getObjGen());

  // Undecodable, self-drawing and too deeply nested forms draw nothing on this page.
  auto q2 = kavro_test::new_pdf();
  OH img2 = grey_image(*q2, 4, 4);
  OH broken = form(*q2, "not zlib", "/BBox [0 0 612 792] /Filter /FlateDecode", xobjects({{"Img", img2}}));
  OH self = form(*q2, "/S Do", "/BBox [0 0 612 792]");
  // The form has to exist before its resources can refer to it, so they are attached afterwards.
  self.getDict().replaceKey("/Resources", resources_with(xobjects({{"S", self}})));
  OH nested = form(*q2, "/Img Do", "/BBox [0 0 612 792]", xobjects({{"Img", img2}}));
  // Each pass wraps the previous form in a new one, so only the innermost form names the image.
  for (int i = 0; i < 9; ++i) nested = form(*q2, "/N Do", "/BBox [0 0 612 792]", xobjects({{"N", nested}}));
  OH p2 = kavro_test::add_page(*q2, "/B Do /S Do /N Do", resources_with(xobjects({{"B", broken}, {"S", self}, {"N", nested}})));
  auto r2 = redact(*q2, p2, nullptr, {{0, 0, 612, 792}});
  ASSERT_TRUE(r2.ok());
  EXPECT_EQ(data_of(drawn(p2, "B")), "");
  // Dropping /Resources along with the content means the wiped copy no longer refers to the image.
  EXPECT_FALSE(drawn(p2, "B").getDict().hasKey("/Resources"));
  EXPECT_NE(broken.getObjGen(), drawn(p2, "B").getObjGen());
  // Read raw because the bytes are not valid Flate data. The original must keep them untouched.
  auto raw = broken.getRawStreamData();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize()), "not zlib");
  // The self-drawing form: its copy is walked once, and its drawing of
  // itself draws an empty copy.
  OH scopy = drawn(p2, "S");
  EXPECT_NE(scopy.getObjGen(), self.getObjGen());
  OH sinner = scopy.getDict().getKey("/Resources").getKey("/XObject").getKey("/S");
  EXPECT_EQ(data_of(sinner), "");
  EXPECT_FALSE(sinner.getDict().hasKey("/Resources"));
  EXPECT_EQ(data_of(self), "/S Do");
  // Nine nested forms: the ninth level is wiped; the image below it is never reached.
  EXPECT_EQ(data_of(img2), std::string(16, '\xc8'));
}

TEST(RedactImages, InlineImagesUnderRectanglesAreBlankedInPlace) {
  auto q = kavro_test::new_pdf();
  // 4 x 4 grey samples 10 pt each at 50, 50 (abbreviated keys, one filter);
  // the box meets the bottom-left sample alone.
  std::string samples;
  // The samples are 0x40 to 0x4f, none of them zero, so a blanked sample cannot be mistaken for an
  // original one.
  for (int i = 0; i < 16; ++i) samples += char(0x40 + i);
  const std::string inl = "q 40 0 0 40 50 50 cm BI /W 4 /H 4 /CS /G /BPC 8 /F /AHx ID " +
                          [&] {
                            // Two hex digits per sample, then ">" as the end marker of ASCIIHex.
                            // The unsigned loop variable keeps the digit index from going
                            // negative.
                            std::string h;
                            for (unsigned char ch : samples) h += "0123456789abcdef"[ch >> 4], h += "0123456789abcdef"[ch & 15];
                            return h + ">";
                          }() +
                          " EI Q";
  const std::string raw_inline = "q 40 0 0 40 50 50 cm BI /W 4 /H 4 /CS /CsG /BPC 8 ID " + samples + " EI Q";
  OH f = form(*q, raw_inline, "/BBox [0 0 612 792]");
  // /CsG is defined only in the form's resources, so the colour space resolves only if the lookup
  // uses the form and not the page.
  f.getDict().replaceKey("/Resources", OH::parse("<< /ColorSpace << /CsG /DeviceGray >> >>"));
  OH p = kavro_test::add_page(*q, inl + "\nq 10 0 0 10 500 500 cm BI /W 1 /H 1 /CS /G /BPC 8 ID \x05 EI Q\n/F Do",
                              resources_with(xobjects({{"F", f}})));
  Operations ops;
  auto r = redact(*q, p, &ops, {{52, 52, 58, 58}});
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->content_changed);
  EXPECT_EQ(r->changes, 2u);  // the page's and the form's
  EXPECT_TRUE(r->replaced.empty());
  std::string want = samples;
  // Rows are stored top first, so the bottom-left sample is row 3, column 0, index 3 * 4 + 0 = 12.
  // The box, 52 to 58, lies wholly inside that sample's 50 to 60.
  want[12] = 0;
  int inline_left = 0;
  for (auto& op : ops) inline_left += op.op == "BI";
  EXPECT_EQ(inline_left, 1) << "the picture away from the box stays inline";
  auto names = drawn_names(ops);
  // One Do is the inline picture turned into an XObject, the other is /F, which keeps its name.
  ASSERT_EQ(names.size(), 2u);
  OH picture = drawn(p, names[0].c_str());
  ASSERT_TRUE(picture.isStream());
  EXPECT_EQ(picture.getDict().getKey("/ColorSpace").getName(), "/DeviceGray");
  EXPECT_EQ(data_of(picture), want);

  OH fcopy = drawn(p, "F");
  // Unlike the page, whose edited operations come back through `ops`, a form's edits are read from
  // the stream of its copy.
  auto form_ops = decode_content(fcopy);
  ASSERT_TRUE(form_ops.ok());
  for (auto& op : *form_ops) EXPECT_NE(op.op, "BI");
  auto inner = drawn_names(*form_ops);
  ASSERT_EQ(inner.size(), 1u);
  OH inner_picture = fcopy.getDict().getKey("/Resources").getKey("/XObject").getKey("/" + inner[0]);
  EXPECT_EQ(inner_picture.getDict().getKey("/ColorSpace").getName(), "/DeviceGray") << "named in the form's resources";
  EXPECT_EQ(data_of(inner_picture), want);
  EXPECT_EQ(data_of(f), raw_inline) << "the original form keeps its image";
}

TEST(RedactImages, IgnoresWhatItCannotName) {
  auto q = kavro_test::new_pdf();
  OH img = grey_image(*q, 2, 2);
  OH ps = q->newStream(std::string("%!PS"));
  ps.getDict().replaceKey("/Subtype", OH::newName("/PS"));
  OH bare = grey_image(*q, 2, 2);
  bare.getDict().removeKey("/Subtype");
  // Without /Subtype the object is still classed as an image; it has the other image keys, such as
  // /Width and /Height.
  EXPECT_EQ(xobject_kind(*q, bare.getObjGen()), XObjectKind::Image);
  EXPECT_EQ(xobject_kind(*q, ps.getObjGen()), XObjectKind::Other);
  // Q without q keeps the matrix; the image then sits at 1000, 1000, away from the rectangle.
  OH p = kavro_test::add_page(*q, "/Missing Do (x) Do /P Do 1 0 0 1 1000 1000 cm Q /I Do",
                              resources_with(xobjects({{"I", img}, {"P", ps}})));
  auto r = redact(*q, p, nullptr, {{0, 0, 10, 10}});
  ASSERT_TRUE(r.ok());
  // If the stray Q had reset the matrix, /I would cover the unit square at the origin, inside the
  // box, and count as a change. The missing name, the string operand and the PostScript XObject
  // are passed over without failing the call.
  EXPECT_EQ(r->changes, 0u);
  EXPECT_EQ(drawn(p, "I").getObjGen(), img.getObjGen());
  // An empty rectangle list is valid input and changes nothing.
  auto none = redact(*q, p, nullptr, {});
  EXPECT_EQ(none->changes, 0u);
}
