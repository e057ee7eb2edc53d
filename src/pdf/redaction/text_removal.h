// Text removal in rectangles: the glyphs that content shows inside given
// page-space rectangles are cut out of the content itself, so the text is
// gone from the file and not merely painted over. Redaction, flattened
// "redact" annotations and the text-edit fallback use it on decoded content
// (content_stream.h) before encoding it again.
//
// A small text-state machine follows q/Q, cm, BT/ET, Tf, Tc, Tw, Tz, TL, Ts,
// Td, TD, Tm, T*, Tj, TJ, ' and " (q/Q save the text state with the matrix,
// as the graphics state does). Each shown glyph is measured with the font's
// widths (FontiPagina) or, without them, 0.55 x the font size per byte; its
// box runs from the font's descent to its ascent (FontiPagina; without them
// a quarter of the size below the baseline to 0.95 x the size above it),
// mapped to page space through the text and current matrices, so the lines
// next to a box survive. Removed glyphs leave their advance behind as a TJ
// adjustment, so the rest of the run and the text after it stay where they
// were. A marked-content sequence (BDC) around a cut glyph loses the
// /ActualText, /Alt and /E that would still tell what the glyph said.
#pragma once

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "src/pdf/content/content_stream.h"
#include "src/pdf/fonts/content_stream_fonts.h"

namespace kavro_desktop_lib::pdf::annotations {

// Page space (PDF points, y upward): left <= right, bottom <= top.
struct Rectangle {
  float left = 0, bottom = 0, right = 0, top = 0;
};

// Removes text of ONE decoded content list (form XObjects are not entered)
// and answers the number of text-showing operators it changed.
//
// baseline_mode false (redaction): every glyph whose box overlaps a
//   rectangle (touching is not enough) is cut out of its run; the other
//   glyphs of the run stay.
// baseline_mode true (text-edit fallback): a whole run goes when it lies
//   horizontally within a rectangle widened by 1 pt on each side and its
//   baseline lies within the rectangle or at most a quarter of the font
//   size below it; otherwise the run stays whole.
//
// A changed Tj becomes a TJ; a changed ' or " keeps its line move with an
// empty string and is followed by a TJ with what is left, so the list can
// grow. No rectangles: answers 0 and changes nothing. Never fails.
size_t strip_text_in_rects(Operations& ops, const std::vector<Rectangle>& rects, bool baseline_mode,
                           const FontiPagina& fonts);

// A run that the baseline test took out of the page's own content (forms
// not included): the rectangle that took it and how it was set, so that new
// text can be set in its place, font and size.
struct CutRun {
  size_t rect = 0;     // index into the rectangles
  std::string font;    // Tf resource name without the slash; "" when none was set
  float size = 0;      // Tf size
  float a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;  // text matrix x CTM at the run's start
  float tc = 0, tw = 0, th = 1, rise = 0;          // Tc, Tw, Tz / 100, Ts in force
};

struct StripResult {
  size_t text_operators = 0;   // text-showing operators changed in `ops`
  size_t forms_rewritten = 0;  // form XObjects replaced by redacted copies
  std::vector<QPDFObjGen> originals;  // the forms those copies replace, and named property lists copied inline
  std::set<long long> cut_mcids;       // marked-content ids (/MCID) of the page's content around cut glyphs
  std::vector<CutRun> cut_runs;        // baseline mode only, in content order
  // The caller must encode `ops` again (text cut, or a Do now names a copy).
  bool content_changed() const { return text_operators > 0 || forms_rewritten > 0; }
};

// strip_text_in_rects for a page's decoded content, form XObjects included:
// a form that the content draws over a rectangle is walked with the state
// in force at its Do (its /Matrix applied, nested forms up to 8 deep) and,
// when text goes, replaced for THIS drawing by a redacted copy under a new
// resource name in the page's own resources; the Do then names the copy.
// Other pages that draw the original keep it; the page drops the old name
// once none of its Do operators uses it any more, so an original that no
// other object refers to is no longer written to the file. Forms that
// cannot be decoded are left for the image pass, which wipes them.
// Tiling patterns are followed the same way: a path that the content fills
// or strokes with one over a rectangle makes that painting use a copy whose
// cell lacks the glyphs that any tile shows inside the part of the rectangle
// the path covers (the pattern's /Matrix maps its cells into page space; a
// cell is one drawing for all its tiles, so such a glyph leaves every tile of
// that painting). Glyphs of Type 3 fonts go as glyphs; annotations over a
// rectangle go with their appearances (remove_annotations_over).
StripResult strip_text_in_page(QPDF& pdf, QPDFObjectHandle page, Operations& ops,
                               const std::vector<Rectangle>& rects, bool baseline_mode);

}  // namespace kavro_desktop_lib::pdf::annotations
