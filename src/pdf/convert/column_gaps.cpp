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
  size_t to;      // the character after the gap
  float gap;      // from the previous character's right edge
  bool at_space;  // a space (PDFium's own or the document's) lies between
};

struct Line {
  std::vector<Step> steps;
  float median_width = 0;
  float narrowest_space = INFINITY;  // the narrowest gap at a space
};

Line line_of(const PageChars& c, const std::vector<size_t>& chars, std::vector<Step> steps) {
  Line line;
  std::vector<float> widths;
  for (size_t i : chars) widths.push_back(c.right[i] - c.left[i]);
  std::nth_element(widths.begin(), widths.begin() + widths.size() / 2, widths.end());
  line.median_width = widths[widths.size() / 2];
  for (const auto& s : steps)
    if (s.at_space && s.gap > 0) line.narrowest_space = std::min(line.narrowest_space, s.gap);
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

void mark_line(const Line& line, float page_space, std::vector<bool>& out) {
  // A line whose narrowest space is itself a column gap beside the page's
  // word space (a row made only of cells) is measured by the page's.
  float word_space = line.narrowest_space;
  if (!(word_space <= kColumnGapFactor * page_space)) word_space = page_space;
  word_space = std::clamp(word_space, 0.3f * line.median_width, 1.5f * line.median_width);
  for (const auto& s : line.steps)
    if (s.gap > kColumnGapFactor * word_space) out[s.to] = true;
}

}  // namespace

std::vector<bool> column_gaps(const PageChars& c) {
  std::vector<Line> lines;
  std::vector<size_t> chars;
  std::vector<Step> steps;
  bool space = false;
  auto close_line = [&] {
    if (!steps.empty()) lines.push_back(line_of(c, chars, std::move(steps)));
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
        steps.push_back({i, c.left[i] - c.right[prev], space});
      }
    }
    chars.push_back(i);
    space = false;
  }
  close_line();
  std::vector<bool> out(c.size(), false);
  const float page_space = page_word_space(lines);
  for (const auto& line : lines) mark_line(line, page_space, out);
  return out;
}

}  // namespace kavro_desktop_lib::pdf::convert
