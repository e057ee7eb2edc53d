// Where a text line's characters leave a column gap. PDFium's page text
// separates a table's cells with single spaces, like words, so a CSV export
// would give one cell per row; the characters' boxes still show the cells.
// A gap counts as a column gap when it is clearly wider than the line's
// normal word space: more than kColumnGapFactor times the narrowest gap
// between two words of the line. A line whose narrowest gap is itself that
// much wider than the page's word space (the median of the lines' narrowest
// gaps) is a row made only of cells and is measured by the page's word
// space. Either way the word space is held between 0.3 and 1.5 times the
// line's median character width. Prose, where word spaces vary little
// within a line (justified lines stretch them all alike), keeps one cell
// per line.
#pragma once

#include <vector>

#include "src/pdf/text/pdfium_text.h"

namespace kavro_desktop_lib::pdf::convert {

inline constexpr float kColumnGapFactor = 2.5f;

// One flag per character of `chars`: true where a column gap ends, at the
// first character after it (for text_in_rect's tab_before).
std::vector<bool> column_gaps(const text::detail::PageChars& chars);

}  // namespace kavro_desktop_lib::pdf::convert
