// Reading the text of one page: positioned blocks (get_text_blocks), the
// text object at a point (get_text_block_at_position) and the plain text
// (extract_page_text). Each function checks its path, opens the file, works
// and closes it again; the commands of the same names call them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bindings.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/text/text_blocks.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::text {

// One measured glyph of a page (lives only during one get_text_blocks call).
struct Glifo {
  std::string color;
  std::string font_name;
  float center_x = 0, center_y = 0;  // centre of the tight box
  float baseline = 0;                // y of the origin
  float size = 0;                    // font size x the matrix's d
};

// What the glyphs whose centres lie in a rectangle (0.01 pt tolerance) say
// about a run: the first one's colour and font, the median baseline (the
// upper middle for an even count) and the largest size (at least 0).
struct MisureRun {
  std::string color;
  float baseline;
  float font_size;
  std::string font_name;
};
std::optional<MisureRun> misure_dei_glifi(const std::vector<Glifo>& glyphs, float left, float right, float bottom,
                                          float top);

// The text runs of a page whose text page is open, before merging (what
// get_text_blocks merges), cleaned up with `typography`; called with the
// PDFium lock held.
std::vector<RawTextRun> read_text_runs(const kavro_pdf_engine::bindings::Pdfium& api,
                                       kavro_pdf_engine::pdfium_api::FPDF_TEXTPAGE text_page,
                                       Typography typography = Typography::Ascii);
// The same from the page's characters read already (read_page_chars).
std::vector<RawTextRun> read_text_runs(const kavro_pdf_engine::bindings::Pdfium& api,
                                       kavro_pdf_engine::pdfium_api::FPDF_TEXTPAGE text_page,
                                       const detail::PageChars& chars, Typography typography);

// The page's text blocks, boxes in display points. Without PDFium: an empty
// list, no error.
Result<std::vector<TextBlock>> get_text_blocks(const std::string& path, uint32_t page_index);

// The text object nearest to (x, y) (display points) within 20 points, with the colour of
// the smallest filled shape under its centre; nothing when none is near or
// PDFium is missing.
Result<std::optional<TextBlock>> get_text_block_at_position(const std::string& path, uint32_t page_index, float x,
                                                            float y);

// The page's text exactly as PDFium gives it.
Result<std::string> extract_page_text(const std::string& path, uint32_t page_index);

}  // namespace kavro_desktop_lib::pdf::text
