/*
 * Reads a page's boxes and rotation from qpdf objects and converts positions between the page as
 * shown and its user space. page_frame reads the page into a PageFrame, and the conversions work
 * from that plain value without touching the document. fraction_to_user and user_to_fraction hold
 * the arithmetic for each rotation; the display-point functions go through them and add the
 * scaling and the flip of y. display_to_user_matrix states the same turns separately, so a change
 * to one has to be matched in the other.
 */
#include "src/pdf/document/page_geometry.h"

#include <algorithm>
#include <cmath>

namespace kavro_desktop_lib::pdf::page_geometry {

namespace {

// Page trees deeper than this are malformed (or cyclic through /Parent).
constexpr int kMaxTreeDepth = 64;

std::optional<double> number_of(QPDFObjectHandle v) {
  // Handles resolve indirect references on access.
  if (v.isInteger()) return static_cast<double>(v.getIntValue());
  if (v.isReal()) return v.getNumericValue();
  return std::nullopt;
}

}  // namespace

QPDFObjectHandle inherited_attribute(QPDFObjectHandle page, const std::string& key) {
  QPDFObjectHandle node = page;
  // A null entry counts as absent and the search goes on to the parent; the depth limit ends a
  // /Parent chain that loops.
  for (int depth = 0; depth < kMaxTreeDepth && node.isDictionary(); ++depth) {
    if (node.hasKey(key)) {
      QPDFObjectHandle v = node.getKey(key);
      if (!v.isNull()) return v;
    }
    node = node.getKey("/Parent");
  }
  return QPDFObjectHandle::newNull();
}

std::optional<Rect> rect_from(QPDFObjectHandle array) {
  if (!array.isArray() || array.getArrayNItems() != 4) return std::nullopt;
  double v[4];
  for (int i = 0; i < 4; ++i) {
    auto n = number_of(array.getArrayItem(i));
    if (!n || !std::isfinite(*n)) return std::nullopt;
    v[i] = *n;
  }
  return Rect{std::min(v[0], v[2]), std::min(v[1], v[3]), std::max(v[0], v[2]), std::max(v[1], v[3])};
}

Rect media_box(QPDFObjectHandle page) {
  auto r = rect_from(inherited_attribute(page, "/MediaBox"));
  if (!r || r->width() <= 0 || r->height() <= 0) return Rect{0, 0, 612, 792};
  return *r;
}

Rect crop_box(QPDFObjectHandle page) {
  Rect media = media_box(page);
  auto crop = rect_from(inherited_attribute(page, "/CropBox"));
  if (!crop) return media;
  // A crop of 0 0 700 700 on a 612 by 792 media box becomes 0 0 612 700.
  Rect r{std::max(crop->llx, media.llx), std::max(crop->lly, media.lly), std::min(crop->urx, media.urx),
         std::min(crop->ury, media.ury)};
  if (r.width() <= 0 || r.height() <= 0) return media;
  return r;
}

long long rotate_value(QPDFObjectHandle page) {
  auto n = number_of(inherited_attribute(page, "/Rotate"));
  // The bound keeps the cast below in range: converting a double that long long cannot hold is
  // undefined.
  if (!n || !std::isfinite(*n) || std::fabs(*n) > 1e15) return 0;
  return static_cast<long long>(std::trunc(*n));
}

int rotation(QPDFObjectHandle page) {
  // 450 gives 5 % 4 = 1, so 90; -90 gives -1, which the added 4 turns into 3, so 270; 45 divides
  // to 0.
  long long quarter = (rotate_value(page) / 90) % 4;
  if (quarter < 0) quarter += 4;
  return static_cast<int>(quarter * 90);
}

PageFrame page_frame(QPDFObjectHandle page) { return PageFrame{crop_box(page), rotation(page)}; }

Point fraction_to_user(const PageFrame& f, double fx, double fy) {
  const Rect& v = f.visible;
  const double cw = v.width(), ch = v.height();
  // With a 600 by 800 box at the origin turned 90, fraction (0.25, 0.5) gives x = 0.5 * 600 = 300
  // and y = 0.25 * 800 = 200.
  switch (f.rotation) {
    case 90: return {v.llx + fy * cw, v.lly + fx * ch};
    case 180: return {v.llx + (1 - fx) * cw, v.lly + fy * ch};
    case 270: return {v.llx + (1 - fy) * cw, v.lly + (1 - fx) * ch};
    default: return {v.llx + fx * cw, v.lly + (1 - fy) * ch};
  }
}

Rect fraction_box_to_user(const PageFrame& f, double fx, double fy, double fw, double fh) {
  Point a = fraction_to_user(f, fx, fy);
  Point b = fraction_to_user(f, fx + fw, fy + fh);
  return Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

std::array<double, 2> user_to_fraction(const PageFrame& f, Point p) {
  const Rect& v = f.visible;
  const double cw = v.width(), ch = v.height();
  const double a = cw > 0 ? (p.x - v.llx) / cw : 0;  // share of the unrotated width
  const double b = ch > 0 ? (p.y - v.lly) / ch : 0;  // share of the unrotated height, from the bottom
  switch (f.rotation) {
    case 90: return {b, a};
    case 180: return {1 - a, b};
    case 270: return {1 - b, 1 - a};
    default: return {a, 1 - b};
  }
}

Point user_to_display(const PageFrame& f, Point p) {
  auto [fx, fy] = user_to_fraction(f, p);
  return {fx * f.display_width(), (1 - fy) * f.display_height()};
}

Point display_to_user(const PageFrame& f, Point p) {
  const double w = f.display_width(), h = f.display_height();
  return fraction_to_user(f, w > 0 ? p.x / w : 0, h > 0 ? 1 - p.y / h : 0);
}

namespace {

template <typename Map>
Rect map_corners(const PageFrame& f, const Rect& r, Map map) {
  // Two opposite corners are enough under quarter turns; min and max sort them again, since a half
  // turn swaps lower-left and upper-right.
  Point a = map(f, Point{r.llx, r.lly});
  Point b = map(f, Point{r.urx, r.ury});
  return Rect{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

}  // namespace

Rect user_to_display(const PageFrame& f, const Rect& r) {
  return map_corners(f, r, [](const PageFrame& fr, Point p) { return user_to_display(fr, p); });
}

Rect display_to_user(const PageFrame& f, const Rect& r) {
  return map_corners(f, r, [](const PageFrame& fr, Point p) { return display_to_user(fr, p); });
}

std::array<double, 6> display_to_user_matrix(const PageFrame& f) {
  const Rect& v = f.visible;
  switch (f.rotation) {
    // The shown bottom-left corner (0, 0) lands on (urx, lly), where fraction_to_user puts
    // fraction (0, 1).
    case 90: return {0, 1, -1, 0, v.urx, v.lly};
    case 180: return {-1, 0, 0, -1, v.urx, v.ury};
    case 270: return {0, -1, 1, 0, v.llx, v.ury};
    default: return {1, 0, 0, 1, v.llx, v.lly};
  }
}

}  // namespace kavro_desktop_lib::pdf::page_geometry
