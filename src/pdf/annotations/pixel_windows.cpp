/*
 * Finds which samples of a placed image lie under given page rectangles. The placement matrix maps
 * the unit square onto the page; each rectangle is widened, clipped to the image's bounding box,
 * taken back through the inverse matrix and scaled to sample columns and rows. Windows are
 * half-open, follow the order of the rectangles and may overlap.
 */
#include "src/pdf/annotations/pixel_windows.h"

#include <algorithm>
#include <cmath>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

uint32_t to_u32(float v) {
  if (!(v > 0)) return 0;  // negatives and NaN
  // The constant rounds to 2^32 as a float, so whatever passes this test fits the cast, which is
  // undefined out of range.
  if (v >= 4294967295.0f) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

}  // namespace

std::vector<SampleWindow> sample_windows(const Placement& m, uint32_t width, uint32_t height,
                                         const std::vector<Rectangle>& rects) {
  std::vector<SampleWindow> out;
  if (width == 0 || height == 0) return out;

  const float xs[4] = {m.e, m.a + m.e, m.c + m.e, m.a + m.c + m.e};
  const float ys[4] = {m.f, m.b + m.f, m.d + m.f, m.b + m.d + m.f};
  const float bx0 = *std::min_element(xs, xs + 4), bx1 = *std::max_element(xs, xs + 4);
  const float by0 = *std::min_element(ys, ys + 4), by1 = *std::max_element(ys, ys + 4);
  const float det = m.a * m.d - m.b * m.c;
  const bool flat = std::fabs(det) < 1e-9f;
  const float fw = static_cast<float>(width), fh = static_cast<float>(height);

  for (const auto& r : rects) {
    // min and max accept rectangles with swapped edges; the margin is half a page unit on each
    // side.
    float l = std::max(std::min(r.left, r.right) - 0.5f, bx0);
    float rt = std::min(std::max(r.left, r.right) + 0.5f, bx1);
    float b = std::max(std::min(r.bottom, r.top) - 0.5f, by0);
    float t = std::min(std::max(r.bottom, r.top) + 0.5f, by1);
    if (!(l < rt) || !(b < t)) continue;
    // With almost no area the matrix cannot be inverted, so the whole image is taken instead of
    // dividing by det.
    if (flat) {
      out.push_back({0, 0, width, height});
      continue;
    }
    const float ia = m.d / det, ic = -m.c / det, ie = (m.c * m.f - m.d * m.e) / det;
    const float ib = -m.b / det, id = m.a / det, iff = (m.b * m.e - m.a * m.f) / det;
    // All four corners are mapped because a rotated or skewed image can have its extremes at any
    // of them. Example: a=100, d=50, e=10, f=20, b=c=0, 100 x 50 samples, rectangle x 20..30, y
    // 30..40: u is 0.095..0.205 and v 0.19..0.41, giving columns 9..21 and rows 29..41.
    const float cx[4] = {l, rt, l, rt}, cy[4] = {b, b, t, t};
    float umin = INFINITY, umax = -INFINITY, vmin = INFINITY, vmax = -INFINITY;
    for (int k = 0; k < 4; ++k) {
      float u = cx[k] * ia + cy[k] * ic + ie;
      float v = cx[k] * ib + cy[k] * id + iff;
      umin = std::min(umin, u), umax = std::max(umax, u);
      vmin = std::min(vmin, v), vmax = std::max(vmax, v);
    }
    auto clamp01 = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
    umin = clamp01(umin), umax = clamp01(umax), vmin = clamp01(vmin), vmax = clamp01(vmax);
    SampleWindow w;
    w.x0 = to_u32(std::floor(umin * fw));
    w.x1 = std::min(to_u32(std::ceil(umax * fw)), width);
    // v grows upwards while rows count from the top, so vmax gives the first row.
    w.y0 = to_u32(std::floor((1.0f - vmax) * fh));
    w.y1 = std::min(to_u32(std::ceil((1.0f - vmin) * fh)), height);
    // A rectangle in an empty corner of a rotated image's bounding box clamps to nothing and ends
    // here.
    if (w.x0 >= w.x1 || w.y0 >= w.y1) continue;
    out.push_back(w);
  }
  return out;
}

bool placement_hit(const Placement& m, const std::vector<Rectangle>& rects) {
  return !sample_windows(m, 1, 1, rects).empty();
}

}  // namespace kavro_desktop_lib::pdf::annotations
