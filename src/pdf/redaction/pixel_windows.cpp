#include "src/pdf/redaction/pixel_windows.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

struct Point {
  double u, v;
};
// The rectangle's preimage clipped to one band of rows: at most eight corners.
using Polygon = std::vector<Point>;

uint32_t to_u32(double v) {
  if (!(v > 0)) return 0;  // negatives and NaN
  if (v >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(v);
}

// The part of convex `in` on the side of v = `at` that `keep_above` names.
Polygon clip_v(const Polygon& in, double at, bool keep_above) {
  Polygon out;
  const size_t n = in.size();
  for (size_t i = 0; i < n; ++i) {
    const Point& p = in[i];
    const Point& q = in[(i + 1) % n];
    const bool pin = keep_above ? p.v >= at : p.v <= at;
    const bool qin = keep_above ? q.v >= at : q.v <= at;
    if (pin) out.push_back(p);
    if (pin != qin) {
      const double t = (at - p.v) / (q.v - p.v);
      out.push_back({p.u + t * (q.u - p.u), at});
    }
  }
  return out;
}

}  // namespace

std::vector<SampleWindow> sample_windows(const Placement& m, uint32_t width, uint32_t height,
                                         const std::vector<Rectangle>& rects) {
  std::vector<SampleWindow> out;
  if (width == 0 || height == 0) return out;

  const double a = m.a, b = m.b, c = m.c, d = m.d, e = m.e, f = m.f;
  const double xs[4] = {e, a + e, c + e, a + c + e};
  const double ys[4] = {f, b + f, d + f, b + d + f};
  const double bx0 = *std::min_element(xs, xs + 4), bx1 = *std::max_element(xs, xs + 4);
  const double by0 = *std::min_element(ys, ys + 4), by1 = *std::max_element(ys, ys + 4);
  const double det = a * d - b * c;
  const bool flat = std::fabs(det) < 1e-9;
  const double fw = width, fh = height;

  for (const auto& r : rects) {
    const double l = std::min(r.left, r.right) - 0.5, rt = std::max(r.left, r.right) + 0.5;
    const double bt = std::min(r.bottom, r.top) - 0.5, t = std::max(r.bottom, r.top) + 0.5;
    if (!(std::max(l, bx0) < std::min(rt, bx1)) || !(std::max(bt, by0) < std::min(t, by1))) continue;
    if (flat) {
      out.push_back({0, 0, width, height});
      continue;
    }
    // The rectangle in the picture's unit square: a parallelogram, which may
    // lie at any angle to the rows when the drawing is turned or skewed.
    const double ia = d / det, ic = -c / det, ie = (c * f - d * e) / det;
    const double ib = -b / det, id = a / det, iff = (b * e - a * f) / det;
    const std::array<Point, 4> page_corners{Point{l, bt}, Point{rt, bt}, Point{rt, t}, Point{l, t}};
    Polygon quad;
    double vmin = INFINITY, vmax = -INFINITY;
    for (const Point& p : page_corners) {
      quad.push_back({p.u * ia + p.v * ic + ie, p.u * ib + p.v * id + iff});
      vmin = std::min(vmin, quad.back().v), vmax = std::max(vmax, quad.back().v);
    }
    // Row y covers v in [1 - (y+1)/h, 1 - y/h]; each row meets the band of
    // the parallelogram over that span of u, and only those pixels go.
    const uint32_t y_first = to_u32(std::floor((1.0 - std::min(vmax, 1.0)) * fh));
    const uint32_t y_end = std::min(to_u32(std::ceil((1.0 - std::max(vmin, 0.0)) * fh)), height);
    SampleWindow open{};
    bool have = false;
    for (uint32_t y = y_first; y < y_end; ++y) {
      const double vhi = 1.0 - y / fh, vlo = 1.0 - (y + 1.0) / fh;
      Polygon band = clip_v(clip_v(quad, vlo, true), vhi, false);
      if (band.empty()) continue;
      double umin = INFINITY, umax = -INFINITY;
      for (const Point& p : band) umin = std::min(umin, p.u), umax = std::max(umax, p.u);
      const uint32_t x0 = to_u32(std::floor(std::clamp(umin, 0.0, 1.0) * fw));
      const uint32_t x1 = std::min(to_u32(std::ceil(std::clamp(umax, 0.0, 1.0) * fw)), width);
      if (x0 >= x1) continue;
      if (have && open.x0 == x0 && open.x1 == x1 && open.y1 == y) {
        open.y1 = y + 1;
        continue;
      }
      if (have) out.push_back(open);
      open = {x0, y, x1, y + 1};
      have = true;
    }
    if (have) out.push_back(open);
  }
  return out;
}

bool placement_hit(const Placement& m, const std::vector<Rectangle>& rects) {
  return !sample_windows(m, 1, 1, rects).empty();
}

}  // namespace kavro_desktop_lib::pdf::annotations
