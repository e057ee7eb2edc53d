// Glyphs of ours that draw a face's glyph moved: HarfBuzz, reading the
// program back, finds them after the face's own glyphs (and the empty ones
// up to the first number asked for), each with the box of the glyph it
// draws, moved.
#include <gtest/gtest.h>

#include <hb.h>

#include "pdf_fixtures.h"
#include "src/pdf/fonts/lifted_glyphs.h"
#include "src/pdf/fonts/watermark_font.h"

namespace lg = kavro_desktop_lib::pdf::lifted_glyphs;

namespace {

struct HbFace {
  hb_blob_t* blob;
  hb_face_t* face;
  hb_font_t* font;
  explicit HbFace(const std::string& bytes)
      : blob(hb_blob_create(bytes.data(), unsigned(bytes.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr)),
        face(hb_face_create(blob, 0)),
        font(hb_font_create(face)) {}
  ~HbFace() {
    hb_font_destroy(font);
    hb_face_destroy(face);
    hb_blob_destroy(blob);
  }
  hb_glyph_extents_t extents(unsigned g) const {
    hb_glyph_extents_t e{};
    hb_font_get_glyph_extents(font, g, &e);
    return e;
  }
};

}  // namespace

TEST(LiftedGlyphs, NewGlyphsDrawTheirGlyphMoved) {
  const std::string program =
      kavro_test::read_bytes(kavro_desktop_lib::pdf::annotations::watermark_font_dir() + "/dejavu/DejaVuSans.ttf");
  ASSERT_FALSE(program.empty());
  const HbFace before(program);
  const unsigned count = hb_face_get_glyph_count(before.face);
  hb_codepoint_t fatha = 0, alef = 0;
  ASSERT_TRUE(hb_font_get_nominal_glyph(before.font, 0x064E, &fatha));
  ASSERT_TRUE(hb_font_get_nominal_glyph(before.font, 'A', &alef));
  const std::vector<lg::Lift> lifts = {{fatha, 0, 300}, {fatha, -120, -500}, {alef, 40, 0}};
  const unsigned first = count + 5;
  const std::string out = lg::add_lifted_glyphs(program, first, lifts);
  ASSERT_FALSE(out.empty());
  const HbFace after(out);
  EXPECT_EQ(hb_face_get_glyph_count(after.face), first + lifts.size());
  // The face's own glyphs are as they were; the ones up to `first` are empty.
  for (unsigned g : {unsigned(fatha), unsigned(alef), 1u, count - 1}) {
    const auto a = before.extents(g), b = after.extents(g);
    EXPECT_EQ(a.x_bearing, b.x_bearing) << g;
    EXPECT_EQ(a.y_bearing, b.y_bearing) << g;
    EXPECT_EQ(a.width, b.width) << g;
  }
  EXPECT_EQ(after.extents(count + 2).width, 0);
  for (size_t i = 0; i < lifts.size(); ++i) {
    const auto source = before.extents(lifts[i].glyph), moved = after.extents(first + unsigned(i));
    EXPECT_EQ(moved.x_bearing, source.x_bearing + lifts[i].dx) << i;
    EXPECT_EQ(moved.y_bearing, source.y_bearing + lifts[i].dy) << i;
    EXPECT_EQ(moved.width, source.width) << i;
    EXPECT_EQ(moved.height, source.height) << i;
    EXPECT_EQ(hb_font_get_glyph_h_advance(after.font, first + unsigned(i)),
              hb_font_get_glyph_h_advance(before.font, lifts[i].glyph)) << i;
  }
  // Numbers past 65535 cannot be written.
  EXPECT_TRUE(lg::add_lifted_glyphs(program, 65535, lifts).empty());
  EXPECT_TRUE(lg::add_lifted_glyphs("not a font", first, lifts).empty());
}
