#include "src/pdf/annotations/flatten_draw.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "src/pdf/annotations/annotation_colors.h"
#include "src/pdf/fonts/shaped_text.h"
#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

struct Pt {
  float x, y;
};

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The scalar value starting at byte i and its length in bytes; a byte that
// does not start a valid sequence is one U+FFFD.
std::pair<char32_t, size_t> scalar_at(std::string_view s, size_t i) {
  unsigned char c = s[i];
  size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  auto u = text::utf8_to_u32(s.substr(i, n));
  if (u.size() != 1) return {0xFFFD, 1};
  return {u[0], n};
}

void rgb(ContentBuilder& out, const Rgb& c, const char* op) { out.num(c[0]).num(c[1]).num(c[2]).op(op); }
void rgb(ContentBuilder& out, float r, float g, float b, const char* op) { rgb(out, Rgb{r, g, b}, op); }

void rect(ContentBuilder& out, const AnnotBox& b) { out.num(b.X).num(b.Yb).num(b.w).num(b.h).op("re"); }

Pt to_display(const PagePoint& p, float W, float H) { return {p[0] * W, (1 - p[1]) * H}; }

// Lines as Rust's str::lines() gives them: cut at LF, a CR before the LF
// goes with it, no empty line after a final LF.
std::vector<std::string_view> split_lines(std::string_view t) {
  std::vector<std::string_view> out;
  while (!t.empty()) {
    size_t nl = t.find('\n');
    std::string_view line = t.substr(0, nl);
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    t.remove_prefix(nl + 1);
  }
  return out;
}

// Lines of `line` no wider than `limit` where they can be, broken as the
// page's text box breaks them: at spaces (which hang at the end of the line
// they leave), and a word wider than a line alone where the line is full,
// never inside a letter (`letter` gives the length of the one at an index).
// `width` measures a stretch in points.
std::vector<std::string> wrap_line(const std::string& line, float limit, const std::function<float(std::string_view)>& width,
                                   const std::function<size_t(std::string_view, size_t)>& letter) {
  std::vector<std::string> out;
  std::string current;
  size_t i = 0;
  while (i < line.size()) {
    const bool blank = line[i] == ' ';
    size_t j = i;
    while (j < line.size() && (line[j] == ' ') == blank) ++j;
    std::string piece = line.substr(i, j - i);
    i = j;
    if (blank) {
      current += piece;
      continue;
    }
    std::string_view kept = current;
    while (!kept.empty() && kept.back() == ' ') kept.remove_suffix(1);
    if (!kept.empty() && width(current) + width(piece) > limit) {
      out.emplace_back(kept);
      current.clear();
    }
    // A word too long for a line of its own is cut where the line is full.
    while (width(current) + width(piece) > limit && letter(piece, 0) < piece.size()) {
      size_t n = 0;
      for (size_t next = letter(piece, 0); next < piece.size() && width(current) + width(std::string_view(piece).substr(0, next)) <= limit;
           next += letter(piece, next))
        n = next;
      if (n == 0 && current.empty()) n = letter(piece, 0);
      if (n == 0) {
        out.push_back(current);
        current.clear();
        continue;
      }
      out.push_back(current + piece.substr(0, n));
      current.clear();
      piece.erase(0, n);
    }
    current += piece;
  }
  out.push_back(current);
  return out;
}

// WinAnsi bytes measured in a face's widths, one letter a byte.
std::vector<std::string> wrap_winansi(const std::string& bytes, const FaceWidths& widths, float s, float limit) {
  auto width = [&](std::string_view t) {
    float sum = 0;
    for (unsigned char c : t) sum += c >= 32 ? static_cast<float>(widths[c - 32]) : 0.0f;
    return sum * s / 1000;
  };
  return wrap_line(bytes, limit, width, [](std::string_view, size_t) { return size_t{1}; });
}

// UTF-8 text measured as drawn shaped, a letter a character with the marks
// that go with it.
std::vector<std::string> wrap_shaped(std::string_view line, const ShapeLine& shape, float s, float limit) {
  auto letter = [](std::string_view t, size_t at) {
    size_t n = scalar_at(t, at).second;
    while (at + n < t.size()) {
      auto [c, len] = scalar_at(t, at + n);
      if (!shaped_text::joins_previous(c)) break;
      n += len;
    }
    return n;
  };
  return wrap_line(std::string(line), limit, [&](std::string_view t) { return shape.width(t, s); }, letter);
}

void line_layout(ContentBuilder& out, std::string_view font, std::string_view text, float s, float tx, float b,
                 float Yb, const FaceWidths* widths = nullptr, float limit = 0, const ShapeLine* shape = nullptr) {
  out.name(font).num(s).op("Tf");
  for (std::string_view line : split_lines(text)) {
    if (trim_unicode(line).empty()) {
      b -= 1.2f * s;
      continue;
    }
    if (shape && !text::winansi_carries(std::string(line))) {
      // Bidi is resolved line by line after breaking, each line in the
      // direction its paragraph's text gives.
      const shaped_text::Direction direction = shaped_text::paragraph_direction(std::string(line));
      for (const std::string& part : widths ? wrap_shaped(line, *shape, s, limit) : std::vector<std::string>{std::string(line)}) {
        out.num(tx).num(b).op("Td");
        out.append(shape->draw(part, s, direction));
        out.name(font).num(s).op("Tf");
        out.num(-tx).num(-b).op("Td");
        b -= 1.2f * s;
        if (Yb > b) return;
      }
      continue;
    }
    const std::string bytes = text::to_winansi(line);
    for (const std::string& part : widths ? wrap_winansi(bytes, *widths, s, limit) : std::vector<std::string>{bytes}) {
      out.num(tx).num(b).op("Td");
      out.string(part).op("Tj");
      out.num(-tx).num(-b).op("Td");
      b -= 1.2f * s;
      if (Yb > b) return;
    }
  }
}

// The first `n` scalar values of UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += scalar_at(s, i).second;
  return s.substr(0, i);
}

float stroke_width_or(const FlattenAnnotation& a, float dflt) { return a.stroke_width.value_or(dflt); }

// Sets the colours and width of a closed shape with an optional fill; answers
// the operator that paints its path.
const char* closed_shape_paint(ContentBuilder& out, const FlattenAnnotation& a) {
  auto F = fill_color(a.fill);
  float sw = stroke_width_or(a, 1);
  if (F) rgb(out, *F, "rg");
  if (sw > 0) {
    rgb(out, stroke_color(a.color), "RG");
    out.num(sw).op("w");
  }
  return !F ? "S" : sw > 0 ? "b" : "f";
}

void closed_shape(ContentBuilder& out, const FlattenAnnotation& a, const std::vector<Pt>& path) {
  const char* paint = closed_shape_paint(out, a);
  out.num(path[0].x).num(path[0].y).op("m");
  for (size_t i = 1; i < path.size(); ++i) out.num(path[i].x).num(path[i].y).op("l");
  out.op("h");
  out.op(paint);
}

void ellipse(ContentBuilder& out, const FlattenAnnotation& a, const AnnotBox& b) {
  const char* paint = closed_shape_paint(out, a);
  const float rx = b.w / 2, ry = b.h / 2, cx = b.X + rx, cy = b.Yb + ry, k = 0.5523f;
  out.num(cx + rx).num(cy).op("m");
  out.num(cx + rx).num(cy + k * ry).num(cx + k * rx).num(cy + ry).num(cx).num(cy + ry).op("c");
  out.num(cx - k * rx).num(cy + ry).num(cx - rx).num(cy + k * ry).num(cx - rx).num(cy).op("c");
  out.num(cx - rx).num(cy - k * ry).num(cx - k * rx).num(cy - ry).num(cx).num(cy - ry).op("c");
  out.num(cx + k * rx).num(cy - ry).num(cx + rx).num(cy - k * ry).num(cx + rx).num(cy).op("c");
  out.op(paint);
}

// A line from the sent end points (else the box's diagonal); an arrow ends in
// the head the page draws: a triangle 10 × 7 stroke widths whose point
// (9, 3.5) sits on the end.
void line_or_arrow(ContentBuilder& out, const FlattenAnnotation& a, const AnnotBox& b, float W, float H) {
  Pt p0{b.X, b.top}, p1{b.X + b.w, b.Yb};
  if (a.start_point && a.end_point) {
    p0 = to_display(*a.start_point, W, H);
    p1 = to_display(*a.end_point, W, H);
  } else if (a.points && a.points->size() >= 2) {
    p0 = to_display(a.points->front(), W, H);
    p1 = to_display(a.points->back(), W, H);
  }
  const Rgb C = stroke_color(a.color);
  const float sw = stroke_width_or(a, 1);
  rgb(out, C, "RG");
  out.num(sw).op("w");
  out.num(p0.x).num(p0.y).op("m");
  out.num(p1.x).num(p1.y).op("l");
  out.op("S");
  if (a.type != "arrow") return;
  const float dx = p1.x - p0.x, dy = p1.y - p0.y, len = std::hypot(dx, dy);
  if (len < 1e-6f || sw <= 0) return;
  const float ux = dx / len, uy = dy / len, nx = -uy, ny = ux;
  const Pt tip{p1.x + ux * sw, p1.y + uy * sw};
  const Pt base{p1.x - ux * 9 * sw, p1.y - uy * 9 * sw};
  rgb(out, C, "rg");
  out.num(tip.x).num(tip.y).op("m");
  out.num(base.x + nx * 3.5f * sw).num(base.y + ny * 3.5f * sw).op("l");
  out.num(base.x - nx * 3.5f * sw).num(base.y - ny * 3.5f * sw).op("l");
  out.op("h").op("f");
}

void text_box(ContentBuilder& out, const FlattenAnnotation& a, const AnnotBox& b, std::string_view font,
              const FaceWidths* widths, const ShapeLine* shape) {
  std::string_view t = trim_unicode(a.text ? std::string_view(*a.text) : std::string_view());
  if (t.empty()) return;
  const float s = a.font_size ? std::clamp(*a.font_size, 6.0f, 96.0f) : 10.0f;
  rgb(out, stroke_color(a.color), "rg");
  out.op("BT");
  line_layout(out, font, t, s, b.X + 2, b.top - 0.82f * s - 2, b.Yb, widths, b.w - 2, shape);
  out.op("ET");
}

// The box of notes and signature placeholders: filled, then a thin frame.
void framed_box(ContentBuilder& out, const AnnotBox& b, const Rgb& fill, const Rgb& frame) {
  rgb(out, fill, "rg");
  rect(out, b);
  out.op("f");
  rgb(out, frame, "RG");
  out.num(0.75).op("w");
  rect(out, b);
  out.op("S");
}

// A note in the colour the page shows it in, framed in a darker shade of it;
// its text breaks as a text box's does, and stays inside the frame.
void sticky_note(ContentBuilder& out, const FlattenAnnotation& a, const AnnotBox& b, std::string_view font,
                 const FaceWidths* widths, const ShapeLine* shape) {
  const Rgb paper = stroke_color(a.color);
  framed_box(out, b, paper, {paper[0] * 0.7f, paper[1] * 0.7f, paper[2] * 0.7f});
  std::string_view t = trim_unicode(a.text ? std::string_view(*a.text) : std::string_view("Nota"));
  if (t.empty()) return;
  t = first_chars(t, 120);
  const float s = a.font_size ? std::clamp(*a.font_size, 6.0f, 18.0f) : 9.0f;
  rgb(out, 0.1f, 0.1f, 0.1f, "rg");
  out.op("BT");
  // Lines stop where the next one's descenders would cross the bottom edge.
  line_layout(out, font, t, s, b.X + 2, b.top - 0.82f * s - 2, b.Yb + 0.25f * s, widths, b.w - 4, shape);
  out.op("ET");
}

void signature(ContentBuilder& out, const FlattenAnnotation& a, const AnnotBox& b, const SignatureImageRef* sig,
               std::string_view font) {
  if (sig && sig->height > 0) {
    const float r = static_cast<float>(sig->width) / static_cast<float>(sig->height);
    const float q = b.h > 0 ? b.w / b.h : 1.0f;
    float dw, dh;
    if (r > q) {
      dw = b.w;
      dh = b.w / std::max(r, 0.0001f);
    } else {
      dh = b.h;
      dw = b.h * r;
    }
    out.num(dw).num(0).num(0).num(dh).num(b.X + (b.w - dw) / 2).num(b.Yb + (b.h - dh) / 2).op("cm");
    out.name(sig->name).op("Do");
    return;
  }
  framed_box(out, b, {0.93f, 0.96f, 1}, {0.2f, 0.4f, 0.8f});
  const float s = a.font_size ? std::clamp(*a.font_size, 7.0f, 18.0f) : 10.0f;
  const float tx = b.X + 3, base = std::max(b.top - 0.82f * s - 2, b.Yb + 2);
  rgb(out, 0.1f, 0.2f, 0.5f, "rg");
  out.op("BT");
  out.name(font).num(s).op("Tf");
  out.num(tx).num(base).op("Td");
  out.string("Firma").op("Tj");
  out.num(-tx).num(-base).op("Td");
  out.op("ET");
}

}  // namespace

std::string_view trim_unicode(std::string_view s) {
  size_t begin = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    auto [c, n] = scalar_at(s, i);
    if (!is_space(c)) {
      begin = std::min(begin, i);
      end = i + n;
    }
    i += n;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

namespace {

constexpr double kPi = 3.14159265358979323846;

// The rotation in degrees, in [0, 360); nothing when it is (nearly) none.
std::optional<double> turn_of(const FlattenAnnotation& a) {
  if (!a.rotation) return std::nullopt;
  double r = std::fmod(static_cast<double>(*a.rotation), 360.0);
  if (r < 0) r += 360;
  if (r < 1e-4 || r > 360 - 1e-4) return std::nullopt;
  return r;
}

}  // namespace

std::optional<std::array<double, 6>> rotation_matrix(const FlattenAnnotation& a, float W, float H) {
  auto r = turn_of(a);
  if (!r) return std::nullopt;
  const AnnotBox b = annotation_box(a, W, H);
  const double cx = b.X + b.w / 2.0, cy = b.Yb + b.h / 2.0;
  // Clockwise on the screen is clockwise here too, y being up: the angle is negative.
  const double c = std::cos(*r * kPi / 180), s = std::sin(*r * kPi / 180);
  return std::array<double, 6>{c, -s, s, c, cx - c * cx - s * cy, cy + s * cx - c * cy};
}

FlattenAnnotation upright_cover(const FlattenAnnotation& a, float W, float H) {
  FlattenAnnotation out = a;
  auto r = turn_of(a);
  if (a.type != "redact" || !r || W <= 0 || H <= 0) return out;
  const double c = std::fabs(std::cos(*r * kPi / 180)), s = std::fabs(std::sin(*r * kPi / 180));
  const double w = a.width * W, h = a.height * H;
  const double bw = w * c + h * s, bh = w * s + h * c;
  const double cx = (a.x + a.width / 2.0) * W, cy = (a.y + a.height / 2.0) * H;
  out.x = static_cast<float>((cx - bw / 2) / W);
  out.y = static_cast<float>((cy - bh / 2) / H);
  out.width = static_cast<float>(bw / W);
  out.height = static_cast<float>(bh / H);
  out.rotation.reset();
  return out;
}

AnnotBox annotation_box(const FlattenAnnotation& a, float W, float H) {
  AnnotBox b;
  b.X = a.x * W;
  b.w = a.width * W;
  b.h = a.height * H;
  b.Yb = (1 - a.y - a.height) * H;
  b.top = b.Yb + b.h;
  return b;
}

void draw_annotation(ContentBuilder& out, const FlattenAnnotation& a, float W, float H,
                     const SignatureImageRef* sig, std::string_view font, const FaceWidths* widths,
                     const ShapeLine* shape) {
  const AnnotBox b = annotation_box(a, W, H);
  const std::string& t = a.type;
  if (t == "line" || t == "arrow") {
    line_or_arrow(out, a, b, W, H);
  } else if (t == "rectangle") {
    if (auto F = fill_color(a.fill)) {
      rgb(out, *F, "rg");
      rect(out, b);
      out.op("f");
    }
    rgb(out, stroke_color(a.color), "RG");
    out.num(stroke_width_or(a, 1)).op("w");
    rect(out, b);
    out.op("S");
  } else if (t == "polygon") {
    if (a.points && a.points->size() >= 2) {
      std::vector<Pt> path;
      for (const auto& p : *a.points) path.push_back(to_display(p, W, H));
      closed_shape(out, a, path);
    } else {
      rgb(out, stroke_color(a.color), "RG");
      out.num(stroke_width_or(a, 1)).op("w");
      rect(out, b);
      out.op("S");
    }
  } else if (t == "ellipse") {
    ellipse(out, a, b);
  } else if (t == "diamond") {
    closed_shape(out, a, {{b.X + b.w / 2, b.top}, {b.X + b.w, b.Yb + b.h / 2}, {b.X + b.w / 2, b.Yb}, {b.X, b.Yb + b.h / 2}});
  } else if (t == "triangle") {
    closed_shape(out, a, {{b.X + b.w / 2, b.top}, {b.X + b.w, b.Yb}, {b.X, b.Yb}});
  } else if (t == "freehand") {
    if (!a.points || a.points->size() < 2) return;
    rgb(out, stroke_color(a.color), "RG");
    out.num(stroke_width_or(a, 2)).op("w");
    out.integer(1).op("J");
    out.integer(1).op("j");
    bool first = true;
    for (const auto& p : *a.points) {
      Pt d = to_display(p, W, H);
      out.num(d.x).num(d.y).op(first ? "m" : "l");
      first = false;
    }
    out.op("S");
  } else if (t == "highlight") {
    rgb(out, stroke_color(a.color), "rg");
    rect(out, b);
    out.op("f");
  } else if (t == "underline" || t == "strikethrough") {
    const float y = b.Yb + (t == "underline" ? 0.12f : 0.5f) * b.h;
    rgb(out, stroke_color(a.color), "RG");
    out.num(stroke_width_or(a, 1.25f)).op("w");
    out.num(b.X).num(y).op("m");
    out.num(b.X + b.w).num(y).op("l");
    out.op("S");
  } else if (t == "redact") {
    rgb(out, 0, 0, 0, "rg");
    rect(out, b);
    out.op("f");
  } else if (t == "text") {
    text_box(out, a, b, font, widths, shape);
  } else if (t == "sticky-note") {
    sticky_note(out, a, b, font, widths, shape);
  } else if (t == "signature") {
    signature(out, a, b, sig, font);
  }
}

}  // namespace kavro_desktop_lib::pdf::annotations
