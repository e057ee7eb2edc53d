// The page-geometry helper: inherited and indirect boxes and rotation, and
// the mapping between the page as shown and user space, checked against
// what poppler draws.
#include <cmath>

#include <gtest/gtest.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include "src/pdf/document/page_geometry.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_test;
namespace geo = kavro_desktop_lib::pdf::page_geometry;

namespace {

// The handles returned belong to the QPDF passed in and read from it on demand. The caller
// therefore owns that object and must keep it alive for as long as it uses the pages.
std::vector<QPDFObjectHandle> load_pages(QPDF& pdf, const std::string& path) {
  pdf.processFile(path.c_str());
  std::vector<QPDFObjectHandle> out;
  for (auto& p : QPDFPageDocumentHelper(pdf).getAllPages()) out.push_back(p.getObjectHandle());
  return out;
}

// Each edge is compared on its own, so a failure shows which one is off. Boxes read from a file
// are held to 1e-9, a box measured in pixels to 2.0.
void expect_rect(const geo::Rect& r, double llx, double lly, double urx, double ury, double tol, const std::string& what) {
  EXPECT_NEAR(r.llx, llx, tol) << what;
  EXPECT_NEAR(r.lly, lly, tol) << what;
  EXPECT_NEAR(r.urx, urx, tol) << what;
  EXPECT_NEAR(r.ury, ury, tol) << what;
}

}  // namespace

TEST(PageGeometry, InheritedIndirectBoxesAndRotation) {
  TempDir dir;
  struct Case {
    const char* name;
    PdfShape shape;
    geo::Rect media, crop;
    long long rotate_value;
    int rotation;
  };
  // Applies one edit to a fresh default shape, so a table row states only how its file differs
  // from the plain one.
  auto make = [](auto edit) {
    PdfShape s;
    edit(s);
    return s;
  };
  // A crop box is cut to the media box: [-50 100 400 900] within [0 0 612 792] gives [0 100 400
  // 792]. The raw rotation keeps the number in the file, while the usable one is brought into one
  // full turn, so -90 becomes 270 and 450 becomes 90.
  Case cases[] = {
      {"plain", {}, {0, 0, 612, 792}, {0, 0, 612, 792}, 0, 0},
      {"inherited indirect", make([](PdfShape& s) { s.inherit = true; s.indirect_boxes = true; s.origin_x = 10; s.origin_y = 20; s.root_rotate = 90; s.rotate_indirect = true; }),
       {10, 20, 622, 812}, {10, 20, 622, 812}, 90, 90},
      {"crop clipped", make([](PdfShape& s) { s.crop_box = std::array<double, 4>{-50, 100, 400, 900}; }),
       {0, 0, 612, 792}, {0, 100, 400, 792}, 0, 0},
      {"real rotate", make([](PdfShape& s) { s.page_rotate = {270}; s.rotate_as_real = true; }),
       {0, 0, 612, 792}, {0, 0, 612, 792}, 270, 270},
      {"negative rotate", make([](PdfShape& s) { s.page_rotate = {-90}; }), {0, 0, 612, 792}, {0, 0, 612, 792}, -90, 270},
      {"big rotate", make([](PdfShape& s) { s.page_rotate = {450}; }), {0, 0, 612, 792}, {0, 0, 612, 792}, 450, 90},
  };
  for (const auto& c : cases) {
    write_pdf(dir.file("g.pdf"), c.shape);
    QPDF pdf;
    auto pages = load_pages(pdf, dir.file("g.pdf"));
    ASSERT_EQ(pages.size(), 1u);
    expect_rect(geo::media_box(pages[0]), c.media.llx, c.media.lly, c.media.urx, c.media.ury, 1e-9, c.name);
    expect_rect(geo::crop_box(pages[0]), c.crop.llx, c.crop.lly, c.crop.urx, c.crop.ury, 1e-9, c.name);
    EXPECT_EQ(geo::rotate_value(pages[0]), c.rotate_value) << c.name;
    EXPECT_EQ(geo::rotation(pages[0]), c.rotation) << c.name;
  }
}

TEST(PageGeometry, FractionsMapToUserSpaceAndBack) {
  const geo::Rect box{30, -20, 430, 280};  // 400 x 300, non-zero origin
  struct Case {
    int rotation;
    geo::Point top_left, top_right;  // the corners as shown, in user space
  } cases[] = {
      {0, {30, 280}, {430, 280}},
      {90, {30, -20}, {30, 280}},
      {180, {430, -20}, {30, -20}},
      {270, {430, 280}, {430, -20}},
  };
  for (const auto& c : cases) {
    geo::PageFrame f{box, c.rotation};
    // Fractions start at the top left of the page as shown and grow to the right and downwards.
    // With a rotation of 90, fraction (0, 0) is the box's lower left corner in user space, (30,
    // -20).
    auto tl = geo::fraction_to_user(f, 0, 0);
    auto tr = geo::fraction_to_user(f, 1, 0);
    EXPECT_NEAR(tl.x, c.top_left.x, 1e-9) << c.rotation;
    EXPECT_NEAR(tl.y, c.top_left.y, 1e-9) << c.rotation;
    EXPECT_NEAR(tr.x, c.top_right.x, 1e-9) << c.rotation;
    EXPECT_NEAR(tr.y, c.top_right.y, 1e-9) << c.rotation;
    // A quarter turn swaps the sides, so the 400 x 300 box is shown 300 wide at 90 and 270.
    EXPECT_DOUBLE_EQ(f.display_width(), c.rotation % 180 ? 300 : 400);
    // The values 0.25 and 0.9 are off centre on purpose: a mirrored axis would turn 0.25 into
    // 0.75, while 0.5 maps to itself either way.
    for (double fx : {0.0, 0.25, 0.9})
      for (double fy : {0.0, 0.5, 1.0}) {
        auto back = geo::user_to_fraction(f, geo::fraction_to_user(f, fx, fy));
        EXPECT_NEAR(back[0], fx, 1e-12);
        EXPECT_NEAR(back[1], fy, 1e-12);
        // The upright matrix takes the shown point (bottom-left origin) to the same place.
        auto m = geo::display_to_user_matrix(f);
        // The matrix counts y upwards, so fy is flipped: fy 0 becomes the full display height and
        // fy 1 becomes 0. The six numbers follow the PDF order, with the shift in m[4] and m[5].
        double X = fx * f.display_width(), Yu = (1 - fy) * f.display_height();
        auto u = geo::fraction_to_user(f, fx, fy);
        EXPECT_NEAR(m[0] * X + m[2] * Yu + m[4], u.x, 1e-9) << c.rotation;
        EXPECT_NEAR(m[1] * X + m[3] * Yu + m[5], u.y, 1e-9) << c.rotation;
      }
  }
}

TEST(PageGeometry, BoxDrawnOnTheShownPageLandsOnTheContentUnderIt) {
  // Find the blue rectangle (user space 72 500 200 100 + origin) in poppler's
  // picture of each rotated, cropped page; map its pixel box back.
  TempDir dir;
  PdfShape shape;
  shape.pages = 4;
  shape.page_rotate = {0, 90, 180, 270};
  shape.origin_x = 30;
  shape.origin_y = -20;
  shape.crop_box = std::array<double, 4>{60, 300, 560, 760};
  write_pdf(dir.file("g.pdf"), shape);
  QPDF pdf;
  auto pages = load_pages(pdf, dir.file("g.pdf"));
  for (int i = 0; i < 4; ++i) {
    // At 72 dots per inch one pixel is one point, so the picture can be compared with the frame's
    // display width directly.
    auto img = pdftoppm_page(dir.file("g.pdf"), i, 72);
    ASSERT_TRUE(img);
    // The limits start inside out, so the first matching pixel sets all four; maxx stays -1 when
    // nothing matches, which the check after the loops catches.
    int minx = img->width, miny = img->height, maxx = -1, maxy = -1;
    for (int y = 0; y < img->height; ++y)
      for (int x = 0; x < img->width; ++x) {
        const uint8_t* p = &img->pixels[(static_cast<size_t>(y) * img->width + x) * img->channels];
        if (std::abs(p[0] - 51) < 20 && std::abs(p[1] - 102) < 20 && std::abs(p[2] - 204) < 20) {
          minx = std::min(minx, x), maxx = std::max(maxx, x), miny = std::min(miny, y), maxy = std::max(maxy, y);
        }
      }
    ASSERT_GE(maxx, 0) << "page " << i;
    auto frame = geo::page_frame(pages[static_cast<size_t>(i)]);
    EXPECT_NEAR(frame.display_width(), img->width, 1.0);
    double W = img->width, H = img->height;
    // The maxima are the last pixels inside the rectangle, so one is added for its extent: columns
    // 10 to 19 are 10 wide, not 9.
    auto r = geo::fraction_box_to_user(frame, minx / W, miny / H, (maxx + 1 - minx) / W, (maxy + 1 - miny) / H);
    // The origin moves the rectangle to 102..302 by 480..580, which lies wholly inside the crop
    // box, so no side of it is cut off in the picture.
    expect_rect(r, 30 + 72, -20 + 500, 30 + 272, -20 + 600, 2.0, "page " + std::to_string(i));
  }
}
