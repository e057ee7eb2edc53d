/*
 * Builds the engine errors that carry numbers and turns any engine error into its message. The
 * factories leave the text empty and store their arguments in four shared 64-bit slots, whose
 * meaning depends on the kind; the display method must read them in the same order.
 */
#include "engine/error.h"

namespace kavro_pdf_engine::error {

PdfEngineError PdfEngineError::invalid_page_index(uint32_t index, uint32_t count) {
  PdfEngineError e(Kind::InvalidPageIndex, {});
  e.a_ = index;
  e.b_ = count;
  return e;
}

PdfEngineError PdfEngineError::invalid_rotation(uint16_t rotation) {
  PdfEngineError e(Kind::InvalidRotation, {});
  e.a_ = rotation;
  return e;
}

PdfEngineError PdfEngineError::render_dimensions(uint32_t width, uint32_t height, uint32_t max_side,
                                                 uint64_t max_total) {
  PdfEngineError e(Kind::RenderDimensions, {});
  e.a_ = width;
  e.b_ = height;
  e.c_ = max_side;
  // Only this limit needs the full 64 bits; the other arguments are widened.
  e.d_ = max_total;
  return e;
}

std::string PdfEngineError::display() const {
  using std::to_string;
  // For example, render_dimensions(20000, 100, 16384, 100000000) gives "Render dimensions
  // 20000x100 exceed limits (max 16384 px per side, 100000000 px total)".
  switch (kind_) {
    case Kind::Load: return "PDF load error: " + text_;
    case Kind::Write: return "PDF write error: " + text_;
    case Kind::InvalidPageIndex:
      return "Invalid page index " + to_string(a_) + " (document has " + to_string(b_) + " pages)";
    case Kind::InvalidRotation: return "Invalid rotation: " + to_string(a_) + " (must be 0, 90, 180, or 270)";
    case Kind::RenderDimensions:
      return "Render dimensions " + to_string(a_) + "x" + to_string(b_) + " exceed limits (max " + to_string(c_) +
             " px per side, " + to_string(d_) + " px total)";
    case Kind::Io: return "IO error: " + text_;
  }
  // Reached only if the kind holds none of the listed values.
  return text_;
}

}  // namespace kavro_pdf_engine::error
