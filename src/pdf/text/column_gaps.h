// Where a text line's characters leave a column gap. PDFium's page text
// separates a table's cells with single spaces, like words, so a CSV export
// would give one cell per row; the characters' boxes still show the cells.
//
// Each line has a word space: its narrowest gap between two words, or the
// page's (the lower quartile of the lines' narrowest gaps) for a row made only of
// cells, held between 0.5 and 1.5 times the line's median character width
// (slanted letters' tight boxes leave a space narrower than it is); a
// line of a monospaced face (every letter, and each space, advancing the
// pen by one pitch) has the pitch for its word space.
// A gap is wide past kWideGapFactor times that space and strong past
// kColumnGapFactor times it.
//
// Columns come from the whole table, not each line alone: neighbouring lines
// that each have a strong gap form a table, and its column boundaries are
// the places where a gap runs down the rows (nearly every row that reaches
// across has a gap there, at least two of them wide, one strong). Every row
// is cut where it meets a boundary, even by a gap narrower than strong (a
// narrow numbers column beside a names column), and nowhere else, so a
// sentence's wider space inside prose never starts a cell. One gap of a row
// holds one boundary (a heading of two words over a wide gap of the rows
// under it stays one cell); narrow gaps that four rows or more have between
// the same two edges, or that every row has where the text after them
// starts at one pen position (names left-aligned beside IDs right-aligned),
// are a boundary too; a boundary with no row's text on both sides of it
// (a heading left-aligned beside the figures under it) is none. A row's
// gap across several boundaries starts a cell for each (the ones between
// empty), and a row starting right of some starts that many empty cells.
// A table's last line set apart by a wider step than its rows take (a
// footer, whose words may stand under the columns) is measured alone. A line with no
// such neighbour is measured alone: its strong gaps start cells, unless it
// sits among lines of prose and has only one, which then starts a cell only
// as wide as a gutter (past kGutterGapFactor times the word space).
#pragma once

#include <cstdint>
#include <vector>

#include "src/pdf/text/pdfium_text.h"

namespace kavro_desktop_lib::pdf::convert {

inline constexpr float kColumnGapFactor = 2.5f;
inline constexpr float kWideGapFactor = 1.5f;
inline constexpr float kGutterGapFactor = 5.0f;

// Per character of `chars`, the number of cells that start at it: where a
// column gap ends, at the first character after it, one for each of the
// table's column boundaries the gap crosses (the cells between are empty);
// at a table row's first character, the boundaries left of it (empty cells
// before it). For text_in_rect's tab_before, and where the Word export
// parts a line: the CSV and Word exports see the same cells.
std::vector<uint8_t> column_gaps(const text::detail::PageChars& chars);

}  // namespace kavro_desktop_lib::pdf::convert
