// The operators each annotation type draws when it is burnt into a page, in
// the page's display space: origin at the lower left of the page as the
// viewer shows it, y upward, W × H points. Pure functions of the record.
#pragma once

#include <functional>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "src/pdf/content/content_builder.h"
#include "src/pdf/annotations/flatten_fonts.h"
#include "src/pdf/annotations/flatten_record.h"
#include "src/pdf/fonts/shaped_text.h"

namespace kavro_desktop_lib::pdf::annotations {

// Font resource name of the text of flattened annotations (Helvetica, WinAnsi).
inline constexpr std::string_view kFlatFontName = "KavroFlatF1";

// A signature image already added to the document.
struct SignatureImageRef {
  std::string name;  // resource name, "KavroSig<i>"
  uint32_t width = 0, height = 0;
};

// The box of an annotation in display points.
struct AnnotBox {
  float X, Yb, w, h, top;
};
AnnotBox annotation_box(const FlattenAnnotation& a, float W, float H);

// Append the type's operators (without the surrounding q, gs and Q). An
// unknown type appends nothing; `sig` is the image of a "signature", if any;
// `font` the resource name of the text font on this page. With the font's
// `widths` a text box or sticky note breaks its lines to its width as the
// page does: at blanks, and inside a word too long for a line of its own.
// A line WinAnsiEncoding cannot carry is drawn by `shape` when given
// (shaped_text.h), broken the same way with its shaped widths.
// A line broken out of a paragraph keeps the paragraph's direction.
struct ShapeLine {
  // The line's operations at a size, in its paragraph's direction.
  std::function<Operations(std::string_view line, float size, shaped_text::Direction paragraph)> draw;
  std::function<float(std::string_view line, float size)> width;      // its width in points at that size
};
void draw_annotation(ContentBuilder& out, const FlattenAnnotation& a, float W, float H,
                     const SignatureImageRef* sig, std::string_view font = kFlatFontName,
                     const FaceWidths* widths = nullptr, const ShapeLine* shape = nullptr);

// The `cm` matrix that turns a record `rotation` degrees clockwise, as the
// page shows it, about its box's centre; nothing for an upright record.
std::optional<std::array<double, 6>> rotation_matrix(const FlattenAnnotation& a, float W, float H);

// A turned "redact" record as it is burnt: upright, its box the bounds of
// the turned box, so everything the screen showed covered is covered and
// removed, and nothing outside the black box goes. Other records as given.
FlattenAnnotation upright_cover(const FlattenAnnotation& a, float W, float H);

// Trim Unicode whitespace at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view s);

}  // namespace kavro_desktop_lib::pdf::annotations
