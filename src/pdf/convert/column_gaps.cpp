#include "src/pdf/convert/column_gaps.h"

#include <algorithm>
#include <cmath>

namespace kavro_desktop_lib::pdf::convert {

namespace {

using text::detail::PageChars;

// A character drawn on the line: not a space or a line break, with a box.
bool drawn(const PageChars& c, size_t i) {
  const char32_t u = c.code[i];
  return c.readable[i] && u != U' ' && u != U'\r' && u != U'\n' && u != U'\t' && u != 0xA0 && c.left[i] < c.right[i] &&
         c.bottom[i] < c.top[i];
}

struct Step {
  size_t to;         // the character after the gap
  float from_x = 0;  // the previous character's right edge
  float to_x = 0;    // this character's left edge
  bool at_space;     // a space (PDFium's own or the document's) lies between
  float gap() const { return to_x - from_x; }
};

struct Line {
  std::vector<Step> steps;
  float left = 0, right = 0;  // the ink's extent
  float baseline = 0, height = 0;
  float median_width = 0;
  float narrowest_space = INFINITY;  // the narrowest gap at a space
  float word_space = 0;              // set once the page's is known
  std::vector<const Step*> gaps;     // the spaces and wide gaps, left to right
  bool wide(const Step& s) const { return s.gap() > kWideGapFactor * word_space; }
  bool strong(const Step& s) const { return s.gap() > kColumnGapFactor * word_space; }
  int strong_gaps() const {
    return static_cast<int>(std::count_if(steps.begin(), steps.end(), [&](const Step& s) { return strong(s); }));
  }
};

Line line_of(const PageChars& c, const std::vector<size_t>& chars, std::vector<Step> steps) {
  Line line;
  std::vector<float> widths;
  line.left = c.left[chars.front()];
  line.right = c.right[chars.back()];
  for (size_t i : chars) {
    widths.push_back(c.right[i] - c.left[i]);
    line.height = std::max(line.height, c.top[i] - c.bottom[i]);
  }
  line.baseline = c.origin_y[chars.front()];
  std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
  line.median_width = widths[widths.size() / 2];
  for (const auto& s : steps)
    if (s.at_space && s.gap() > 0) line.narrowest_space = std::min(line.narrowest_space, s.gap());
  line.steps = std::move(steps);
  return line;
}

// The page's word space: the (lower) median of its lines' narrowest spaces.
float page_word_space(const std::vector<Line>& lines) {
  std::vector<float> spaces;
  for (const auto& l : lines)
    if (std::isfinite(l.narrowest_space)) spaces.push_back(l.narrowest_space);
  if (spaces.empty()) return INFINITY;
  const size_t mid = (spaces.size() - 1) / 2;
  std::nth_element(spaces.begin(), spaces.begin() + mid, spaces.end());
  return spaces[mid];
}

// A line whose narrowest space is itself a column gap beside the page's word
// space (a row made only of cells) is measured by the page's.
float word_space_of(const Line& line, float page_space) {
  float word_space = line.narrowest_space;
  if (!(word_space <= kColumnGapFactor * page_space)) word_space = page_space;
  return std::clamp(word_space, 0.3f * line.median_width, 1.5f * line.median_width);
}

// Lines next to each other: the next baseline within a few line heights.
bool neighbours(const Line& a, const Line& b) {
  const float height = std::max({a.height, b.height, 1.0f});
  return std::fabs(a.baseline - b.baseline) <= 2.5f * height;
}

// The gap of `line` that holds x, if any: a space between words or a wide
// gap (never the small gap between two letters of a word).
const Step* gap_at(const Line& line, float x) {
  auto it = std::upper_bound(line.gaps.begin(), line.gaps.end(), x,
                             [](float v, const Step* s) { return v < s->from_x; });
  if (it == line.gaps.begin()) return nullptr;
  const Step* s = *(it - 1);
  return x < s->to_x ? s : nullptr;
}

// Whether a column boundary of the table `rows` runs down x.
bool boundary_at(const std::vector<const Line*>& rows, float x) {
  int across = 0, gaps = 0, wide = 0;
  bool strong = false;
  for (const Line* row : rows) {
    if (!(row->left < x && x < row->right)) continue;
    ++across;
    if (const Step* s = gap_at(*row, x)) {
      ++gaps;
      wide += row->wide(*s);
      strong = strong || row->strong(*s);
    }
  }
  if (gaps < 2 || !strong || wide < 2 || 2 * wide < gaps) return false;
  // Where every row that reaches across agrees, two rows make a column; a
  // table may have a row in three cross it (a spanning cell), but then at
  // least three rows must agree (two sentence ends one above the other in
  // prose are no column).
  return gaps == across || (gaps >= 3 && 3 * gaps >= 2 * across);
}

// Cuts every row of a table where it meets one of the table's boundaries.
void mark_table(const std::vector<const Line*>& rows, std::vector<bool>& out) {
  // A boundary lies inside some row's strong gap, and the test changes only
  // at the rows' gap edges: trying the middle of every stretch between two
  // edges inside a strong gap finds every boundary.
  std::vector<float> edges;
  for (const Line* row : rows)
    for (const Step* g : row->gaps) edges.push_back(g->from_x), edges.push_back(g->to_x);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  for (const Line* row : rows)
    for (const Step* g : row->gaps) {
      if (!row->strong(*g)) continue;
      auto k = std::lower_bound(edges.begin(), edges.end(), g->from_x);
      for (; k + 1 != edges.end() && *k < g->to_x; ++k) {
        const float x = (k[0] + k[1]) / 2;
        if (k[1] - k[0] < 1e-3f || !boundary_at(rows, x)) continue;
        for (const Line* r : rows)
          if (const Step* s = gap_at(*r, x)) out[s->to] = true;
      }
    }
}

// Among lines of prose, a line with one strong gap is prose too unless
// that gap is a gutter (two columns whose baselines met on this line).
void mark_lone_line(const Line& line, bool among_prose, std::vector<bool>& out) {
  const bool prose = among_prose && line.strong_gaps() < 2;
  for (const auto& s : line.steps)
    if (prose ? s.gap() > kGutterGapFactor * line.word_space : line.strong(s)) out[s.to] = true;
}

std::vector<Line> lines_of(const PageChars& c) {
  std::vector<Line> lines;
  std::vector<size_t> chars;
  std::vector<Step> steps;
  bool space = false;
  auto close_line = [&] {
    if (!chars.empty()) lines.push_back(line_of(c, chars, std::move(steps)));
    chars.clear();
    steps.clear();
    space = false;
  };
  for (size_t i = 0; i < c.size(); ++i) {
    if (c.code[i] == U'\r' || c.code[i] == U'\n') {
      close_line();
      continue;
    }
    if (!drawn(c, i)) {
      space = space || c.code[i] == U' ' || c.code[i] == U'\t' || c.code[i] == 0xA0;
      continue;
    }
    if (!chars.empty()) {
      const size_t prev = chars.back();
      // Another baseline, or a step back to the left: a new line even where
      // PDFium wrote no break.
      const float height = std::max(c.top[prev] - c.bottom[prev], c.top[i] - c.bottom[i]);
      if (std::fabs(c.origin_y[i] - c.origin_y[prev]) > 0.5f * height || c.right[i] <= c.left[prev]) {
        close_line();
      } else {
        steps.push_back({i, c.right[prev], c.left[i], space});
      }
    }
    chars.push_back(i);
    space = false;
  }
  close_line();
  return lines;
}

}  // namespace

std::vector<bool> column_gaps(const PageChars& c, ColumnReading reading) {
  std::vector<Line> lines = lines_of(c);
  const float page_space = page_word_space(lines);
  for (auto& line : lines) {
    line.word_space = word_space_of(line, page_space);
    for (const auto& s : line.steps)
      if (s.gap() > 0 && (s.at_space || line.wide(s))) line.gaps.push_back(&s);
    std::sort(line.gaps.begin(), line.gaps.end(), [](const Step* a, const Step* b) { return a->from_x < b->from_x; });
  }
  std::vector<bool> out(c.size(), false);
  if (reading == ColumnReading::EachLine) {
    for (const auto& line : lines) mark_lone_line(line, false, out);
    return out;
  }
  // Tables: runs of neighbouring lines that each have a strong gap.
  for (size_t i = 0; i < lines.size();) {
    size_t end = i + 1;
    if (lines[i].strong_gaps() > 0)
      while (end < lines.size() && lines[end].strong_gaps() > 0 && neighbours(lines[end - 1], lines[end])) ++end;
    if (end - i >= 2) {
      std::vector<const Line*> rows;
      for (size_t k = i; k < end; ++k) rows.push_back(&lines[k]);
      mark_table(rows, out);
    } else if (lines[i].strong_gaps() > 0) {
      const bool among_prose = (i > 0 && neighbours(lines[i - 1], lines[i])) ||
                               (i + 1 < lines.size() && neighbours(lines[i], lines[i + 1]));
      mark_lone_line(lines[i], among_prose, out);
    }
    i = end;
  }
  return out;
}

}  // namespace kavro_desktop_lib::pdf::convert
