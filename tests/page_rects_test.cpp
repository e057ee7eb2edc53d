// The rectangles the text commands answer are in the frame get_page_dimensions
// measures (the page as shown), so the page's one conversion to fractions
// puts highlights and redaction boxes over the text on every page geometry:
// checked against poppler's word boxes, then by redacting and editing
// through the boxes and reading the result with pdftotext.
#include <gtest/gtest.h>

#include "tests/annot_fixtures.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_test;
using nlohmann::json;

namespace {

struct Fractions {
  double x, y, width, height;
};

// The page's conversion (frontend/src/viewer/pageRects.ts).
Fractions to_fractions(double left, double top, double right, double bottom, double page_w, double page_h) {
  return {left / page_w, (page_h - top) / page_h, (right - left) / page_w, (top - bottom) / page_h};
}

bool holds(const Fractions& f, double x, double y, double slack = 0) {
  return f.x - slack <= x && x <= f.x + f.width + slack && f.y - slack <= y && y <= f.y + f.height + slack;
}

}  // namespace

TEST(PageRects, AnswersAgreeWithThePageAsShown) {
  ensure_pdfium_search_dirs();
  for (int rotation : {0, 90, 180, 270}) {
    const std::string name = "rotate " + std::to_string(rotation) + ", crop box, box origin 40 30";
    TempDir dir;
    PdfShape shape;
    shape.page_rotate = {static_cast<double>(rotation)};
    shape.origin_x = 40, shape.origin_y = 30;
    shape.crop_box = std::array<double, 4>{60, 60, 600, 800};
    const std::string pdf = dir.file("in.pdf");
    write_pdf(pdf, shape);
    auto word = annot_fixtures::word_box(pdf, "beta");
    ASSERT_TRUE(word) << name;

    auto size = invoke("get_page_dimensions", {{"path", pdf}, {"pageIndex", 0}});
    ASSERT_TRUE(size.ok) << name;
    const double w = size.value["width"], h = size.value["height"];
    EXPECT_NEAR(w, word->page_width, 0.5) << name;
    EXPECT_NEAR(h, word->page_height, 0.5) << name;

    auto rects = invoke("get_search_rects", {{"path", pdf}, {"pageIndex", 0}, {"query", "beta"}, {"mode", "contains"}});
    ASSERT_TRUE(rects.ok && rects.value.size() == 1) << name << rects.value.dump();
    const json& r = rects.value[0];
    const Fractions hit = to_fractions(r["left"], r["top"], r["right"], r["bottom"], w, h);
    const Fractions poppler{word->x_min / w, word->y_min / h, (word->x_max - word->x_min) / w, (word->y_max - word->y_min) / h};
    EXPECT_TRUE(holds(poppler, hit.x + hit.width / 2, hit.y + hit.height / 2)) << name << " " << r.dump();
    EXPECT_TRUE(holds(hit, poppler.x + poppler.width / 2, poppler.y + poppler.height / 2, 3 / std::max(w, h))) << name;

    // The block holding the word, and the block at the word's centre, cover it.
    auto blocks = invoke("get_text_blocks", {{"path", pdf}, {"pageIndex", 0}});
    ASSERT_TRUE(blocks.ok) << name;
    json block;
    for (const auto& b : blocks.value)
      if (b["text"].get<std::string>().find("beta") != std::string::npos) block = b;
    ASSERT_TRUE(block.is_object()) << name << blocks.value.dump();
    const double bx = block["x"], by = block["y"], bw = block["width"], bh = block["height"];
    const Fractions box = to_fractions(bx, by + bh, bx + bw, by, w, h);
    EXPECT_TRUE(holds(box, hit.x + hit.width / 2, hit.y + hit.height / 2)) << name << block.dump();
    const double cx = (r["left"].get<double>() + r["right"].get<double>()) / 2;
    const double cy = (r["top"].get<double>() + r["bottom"].get<double>()) / 2;
    auto at = invoke("get_text_block_at_position", {{"path", pdf}, {"pageIndex", 0}, {"pdfX", cx}, {"pdfY", cy}});
    ASSERT_TRUE(at.ok && at.value.is_object()) << name << at.value.dump();
    EXPECT_EQ(at.value["text"], "alpha beta gamma") << name;

    // A redaction box made from the hit removes the word and nothing else.
    const double pad = 1.0;
    json area = {{"page", 0},
                 {"x", hit.x - pad / w},
                 {"y", hit.y - pad / h},
                 {"width", hit.width + 2 * pad / w},
                 {"height", hit.height + 2 * pad / h},
                 {"color", "#000000"},
                 {"label", nullptr}};
    const std::string redacted = dir.file("redacted.pdf");
    auto applied = invoke("apply_redactions", {{"path", pdf}, {"outputPath", redacted}, {"redactions", json::array({area})}});
    ASSERT_TRUE(applied.ok) << name << applied.value.dump();
    const std::string text = pdftotext(redacted, 1);
    EXPECT_EQ(text.find("beta"), std::string::npos) << name << ": " << text;
    EXPECT_NE(text.find("alpha"), std::string::npos) << name << ": " << text;
    EXPECT_NE(text.find("gamma"), std::string::npos) << name << ": " << text;

    // An edit sent back with the block's box lands on that block.
    json edit = {{"x", bx}, {"y", by}, {"width", bw}, {"height", bh}, {"original_text", block["text"]},
                 {"new_text", "omega"}, {"font_size", block["font_size"]}, {"color", "#000000"}};
    auto edited = invoke("apply_text_edits", {{"path", pdf}, {"pageIndex", 0}, {"edits", json::array({edit})}});
    ASSERT_TRUE(edited.ok) << name << edited.value.dump();
    const std::string after = pdftotext(pdf, 1);
    EXPECT_NE(after.find("omega"), std::string::npos) << name << ": " << after;
    EXPECT_EQ(after.find("alpha"), std::string::npos) << name << ": " << after;
    EXPECT_NE(after.find("Kavro page 1"), std::string::npos) << name << ": " << after;
  }
}
