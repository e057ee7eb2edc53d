// Text blocks of a page: the records the text reading answers with, and the
// merge that turns PDFium's text segments (fragments of words, single
// letters, overlapping repeats, neighbouring columns on one baseline) into
// one block per visual block of text. Pure functions of plain data.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/pdf/encoding/unicode_text.h"

namespace kavro_desktop_lib::pdf::text {

// The default text colour and background.
inline constexpr const char* kBlack = "#000000";
inline constexpr const char* kWhite = "#ffffff";

// "#rrggbb" of 8-bit channels (alpha never written).
std::string color_text(unsigned r, unsigned g, unsigned b);

// One text run of a page before merging; page points, y upward.
struct RawTextRun {
  std::string text;  // after normalize_run_text (of the reading's Typography), untrimmed
  std::string color;
  std::string font_name;
  std::string bg_color = kWhite;
  float x = 0, y = 0;           // left and bottom edge
  float width = 0, height = 0;
  float baseline = 0;
  float font_size = 0;
};

// One line of a block, or the part of a line in one font and size: what the
// page's editor opens, so an edit re-sets no text beyond it.
struct TextLine {
  std::string text;
  float x = 0, y = 0, width = 0, height = 0;
  float font_size = 0;
  std::string color;
  std::string font_name;
  // How far the line's run is turned clockwise on the page as shown (0, 90,
  // 180 or 270: lines run along user space, which /Rotate turns), so the
  // editor lays new text along it; written only when not 0.
  int rotation = 0;
};

// One block of text of a page (the answer of get_text_blocks and
// get_text_block_at_position): the fields of a line (its text, box, size,
// colour and the font of its first glyph) and the background under it. The
// merge works in user space; the commands answer the box in display points
// (page_geometry.h).
struct TextBlock : TextLine {
  std::string bg_color;
  // From the merge only: the block's lines top down, each split where its
  // font or size changes (empty for get_text_block_at_position).
  std::vector<TextLine> lines;
};

// {"text","x","y","width","height","font_size","color","font_name","bg_color"},
// then "lines" (objects of the first eight keys) when the block has them;
// "rotation" last in both when it is not 0.
nlohmann::json to_json(const TextBlock& b);

// Gap statistics of one line (or one segment of a line).
struct LineMetrics {
  float word_gap = 0;    // a larger gap joins two runs with a space
  float column_gap = 0;  // a larger gap starts a new segment; runs this far apart are never joined
  float letter_gap = 0;  // one-character runs this close (> 0) join without their whitespace

  // Runs sorted by x; at least one.
  static LineMetrics of(const std::vector<RawTextRun>& runs, size_t begin, size_t end);
};

// The same-line tolerance of two font sizes: a quarter of the smaller one,
// kept within 1.75 .. 3 points.
float stessa_riga(float size_a, float size_b);

// Lines by baseline and runs joined left to right within a line: one run
// per segment of a line (runs a column gap apart stay apart), the lines
// from the top of the page down. Texts are joined but not yet normalised
// (normalize_recognized_text); joined texts are cleaned up with `typography`.
std::vector<RawTextRun> join_text_lines(std::vector<RawTextRun> runs, Typography typography = Typography::Ascii);

// Lines by baseline, runs joined left to right within a line, lines stacked
// into blocks when they stand close under one another with aligned left
// edges. An empty list gives an empty list.
std::vector<TextBlock> merge_text_runs(std::vector<RawTextRun> runs);

}  // namespace kavro_desktop_lib::pdf::text
