#include "src/pdf/text/column_gaps.h"

#include <algorithm>
#include <cmath>
#include <optional>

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
  float advance = 0;  // from the previous character's origin to this one's
  float to_origin = 0;  // this character's origin: where its cell's text starts when left-aligned
  float gap() const { return to_x - from_x; }
};

struct Line {
  size_t first = 0;  // its first character
  std::vector<Step> steps;
  float left = 0, right = 0;  // the ink's extent
  float baseline = 0, height = 0;
  float median_width = 0;
  float narrowest_space = INFINITY;  // the narrowest gap at a space
  float widest_space = 0;            // the widest
  float word_space = 0;              // set once the page's is known
  bool monospaced = false;           // every letter advances the pen alike, by `pitch`
  float pitch = 0;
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
    if (s.at_space && s.gap() > 0) {
      line.narrowest_space = std::min(line.narrowest_space, s.gap());
      line.widest_space = std::max(line.widest_space, s.gap());
    }
  // A monospaced face advances every letter alike, and a space by as
  // many letters: its word space is one letter's advance, far wider than
  // the ink's gap between two letters. (Figures of a proportional face
  // advance alike too, but the gaps between cells are no multiple of them.)
  std::vector<float> advances;
  for (const auto& s : steps)
    if (!s.at_space) advances.push_back(s.advance);
  if (advances.size() >= 4) {
    const auto [lo, hi] = std::minmax_element(advances.begin(), advances.end());
    const float pitch = *lo;
    line.pitch = pitch;
    line.monospaced = pitch > 0 && *hi - pitch <= 0.02f * pitch &&
                      std::all_of(steps.begin(), steps.end(), [&](const Step& s) {
                        const float letters = s.advance / pitch;
                        return !s.at_space || (letters > 1.5f && std::fabs(letters - std::round(letters)) <= 0.05f);
                      });
  }
  line.first = chars.front();
  line.steps = std::move(steps);
  return line;
}

// The page's word space: the lower quartile of its lines' narrowest
// spaces. Rows of a table have only wide spaces, so a page where they are
// as many as the lines of prose is still measured by its prose.
float page_word_space(const std::vector<Line>& lines) {
  std::vector<float> spaces;
  for (const auto& l : lines)
    if (std::isfinite(l.narrowest_space)) spaces.push_back(l.narrowest_space);
  if (spaces.empty()) return INFINITY;
  const size_t quartile = (spaces.size() - 1) / 4;
  std::nth_element(spaces.begin(), spaces.begin() + quartile, spaces.end());
  return spaces[quartile];
}

// A line whose narrowest space is itself a column gap beside the page's word
// space (a row made only of cells) is measured by the page's, unless it is
// `justified` (a line of a justified paragraph): its spaces are words'
// spaces, however stretched.
float word_space_of(const Line& line, float page_space, bool justified) {
  float word_space = line.narrowest_space;
  if (justified) return std::max(word_space, 0.5f * line.median_width);
  // A monospaced line's word space is a letter's advance.
  if (line.monospaced) return line.pitch;
  if (!(word_space <= kColumnGapFactor * page_space)) word_space = page_space;
  return std::clamp(word_space, 0.5f * line.median_width, 1.5f * line.median_width);
}

// A sentence's space is at most this many word spaces (groff's widest
// setting, .ss 12 36, makes it four); a gap between cells is wider.
constexpr float kSentenceSpaceFactor = 4.5f;

// True when the line's spaces are alike: words' and sentences' spaces.
bool even_spaces(const Line& l) { return l.widest_space <= kSentenceSpaceFactor * l.narrowest_space; }

// True when `a` may be a line of the justified paragraph of `b`: it ends
// flush with `b`, starts with it or set in (a first line), and its spaces
// are alike.
bool flush(const Line& a, const Line& b) {
  const float reach = std::max(1.0f, 0.25f * std::min(a.median_width, b.median_width));
  return std::fabs(a.right - b.right) <= reach && a.left >= b.left - reach && even_spaces(a);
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

// A column boundary of the table `rows` running down x: the gap each row
// has there (null where a row has none or does not reach across), and how
// many of those are wide and how wide they are together, which ranks the
// places a boundary could run through one gap of a row.
struct Boundary {
  float x = 0;
  std::vector<const Step*> steps;
  int wide = 0, gaps = 0;
  float width = 0;
  bool edge = false;  // found by the edge rule below
};

// Gap edges this close line up: a column's left or right edge, which a
// producer sets at one x (the grid of a monospaced page is no column).
constexpr float kEdgeReach = 0.3f;

std::optional<Boundary> boundary_at(const std::vector<const Line*>& rows, float x) {
  Boundary b{x, std::vector<const Step*>(rows.size(), nullptr)};
  int across = 0, gaps = 0;
  bool strong = false;
  float lo_from = INFINITY, hi_from = -INFINITY, lo_to = INFINITY, hi_to = -INFINITY;
  float lo_origin = INFINITY, hi_origin = -INFINITY;
  for (size_t r = 0; r < rows.size(); ++r) {
    const Line* row = rows[r];
    if (!(row->left < x && x < row->right)) continue;
    ++across;
    if (const Step* s = gap_at(*row, x)) {
      ++gaps;
      b.steps[r] = s;
      b.wide += row->wide(*s);
      b.width += s->gap();
      strong = strong || row->strong(*s);
      lo_origin = std::min(lo_origin, s->to_origin), hi_origin = std::max(hi_origin, s->to_origin);
      if (!row->strong(*s)) {
        lo_from = std::min(lo_from, s->from_x), hi_from = std::max(hi_from, s->from_x);
        lo_to = std::min(lo_to, s->to_x), hi_to = std::max(hi_to, s->to_x);
      }
    }
  }
  b.gaps = gaps;
  // A left-aligned column beside a right-aligned one (names beside their
  // IDs) may stand as close as a word space: every row that reaches across
  // has a gap there, and the text after each starts at one pen position.
  if (gaps == across && gaps >= 3 && hi_origin - lo_origin <= kEdgeReach) {
    b.edge = true;
    return b;
  }
  if (gaps < 2 || !strong) return std::nullopt;
  // Where every row that reaches across agrees, two rows make a column; a
  // table may have a row in three cross it (a spanning cell), but then at
  // least three rows must agree (two sentence ends one above the other in
  // prose are no column).
  const bool agreed = gaps == across || (gaps >= 3 && 3 * gaps >= 2 * across);
  if (agreed && b.wide >= 2 && 2 * b.wide >= gaps) return b;
  // Narrow gaps make a boundary where four rows or more agree and the
  // narrow ones all start at one x and end at one x: a column's edges (an
  // ID right-aligned beside names), never a river of word spaces down prose.
  const bool edge = hi_from - lo_from <= kEdgeReach && hi_to - lo_to <= kEdgeReach;
  if (gaps == across && gaps >= 4 && edge) {
    b.edge = true;
    return b;
  }
  return std::nullopt;
}

// The boundaries of a table: where several places through one gap of a
// row would do (a heading of two words over a gap of the rows under it),
// the one the most rows see wide wins, so one gap of a row holds one.
std::vector<Boundary> table_boundaries(const std::vector<const Line*>& rows) {
  // A boundary lies inside some row's strong gap, and the test changes only
  // at the rows' gap edges: trying the middle of every stretch between two
  // edges inside a strong gap finds every boundary.
  std::vector<float> edges;
  for (const Line* row : rows)
    for (const Step* g : row->gaps) edges.push_back(g->from_x), edges.push_back(g->to_x);
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Boundary> found;
  for (const Line* row : rows)
    for (const Step* g : row->gaps) {
      auto k = std::lower_bound(edges.begin(), edges.end(), g->from_x);
      for (; k + 1 != edges.end() && *k < g->to_x; ++k) {
        const float x = (k[0] + k[1]) / 2;
        if (k[1] - k[0] < 1e-3f) continue;
        if (auto b = boundary_at(rows, x)) found.push_back(std::move(*b));
      }
    }
  std::stable_sort(found.begin(), found.end(), [](const Boundary& a, const Boundary& b) {
    return a.wide != b.wide ? a.wide > b.wide : a.width > b.width;
  });
  std::vector<Boundary> kept;
  std::vector<std::vector<const Step*>> taken(rows.size());
  for (Boundary& b : found) {
    // What this boundary adds: the rows whose gap here no better boundary
    // already runs through must make a boundary of their own.
    int added = 0, wide = 0;
    for (size_t r = 0; r < rows.size(); ++r)
      if (b.steps[r] && std::find(taken[r].begin(), taken[r].end(), b.steps[r]) == taken[r].end()) {
        ++added;
        wide += rows[r]->wide(*b.steps[r]);
      }
    if (added == 0) continue;
    if (!(b.edge && added == b.gaps) && !(wide >= 1 && 2 * wide >= added)) continue;
    for (size_t r = 0; r < rows.size(); ++r)
      if (b.steps[r]) taken[r].push_back(b.steps[r]);
    kept.push_back(std::move(b));
  }
  return kept;
}

// Cuts every row of a table where it meets one of the table's boundaries,
// even by a gap narrower than strong: a gap across several boundaries
// starts as many cells (the ones between empty), and a row that starts
// right of some starts as many empty cells, so each cell stays in its
// column.
void mark_table(const std::vector<const Line*>& rows, std::vector<uint8_t>& out) {
  std::vector<Boundary> boundaries = table_boundaries(rows);
  std::sort(boundaries.begin(), boundaries.end(), [](const Boundary& a, const Boundary& b) { return a.x < b.x; });
  // A boundary with no row's text on both sides of it parts one column
  // (a heading left-aligned beside the figures right-aligned under it):
  // it goes, so that a row crossing it starts no empty cell there. A row
  // it parts has text right beside it on both sides, so none loses a cut.
  auto ink_in = [&](float lo, float hi) {
    std::vector<bool> ink(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
      const Line* row = rows[r];
      ink[r] = row->left < hi && lo < row->right &&
               std::none_of(row->steps.begin(), row->steps.end(), [&](const Step& s) { return s.from_x <= lo && hi <= s.to_x; });
    }
    return ink;
  };
  for (size_t k = 0; k < boundaries.size();) {
    const float lo = k == 0 ? -INFINITY : boundaries[k - 1].x;
    const float hi = k + 1 == boundaries.size() ? INFINITY : boundaries[k + 1].x;
    const auto left = ink_in(lo, boundaries[k].x), right = ink_in(boundaries[k].x, hi);
    bool shared = false;
    for (size_t r = 0; r < rows.size(); ++r) shared = shared || (left[r] && right[r]);
    if (shared) ++k;
    else boundaries.erase(boundaries.begin() + long(k));
  }
  for (const Boundary& b : boundaries)
    for (const Step* s : b.steps)
      if (s && out[s->to] < UINT8_MAX) ++out[s->to];
  for (const Line* row : rows) {
    const auto before = std::count_if(boundaries.begin(), boundaries.end(), [&](const Boundary& b) { return b.x < row->left; });
    out[row->first] = uint8_t(std::min<long>(before, UINT8_MAX));
  }
}

// True when the last of `rows` stands under the table rather than in it:
// set apart by a wider step than the table's rows take (a footer, whose
// words may line up with the columns above).
bool under_table(const std::vector<const Line*>& rows) {
  if (rows.size() < 3) return false;
  const size_t n = rows.size();
  const float step = rows[n - 2]->baseline - rows[n - 1]->baseline;
  const float pitch = rows[n - 3]->baseline - rows[n - 2]->baseline;
  return pitch > 0 && step > 1.2f * pitch;
}

// Among lines of prose, a line with one strong gap is prose too unless
// that gap is a gutter (two columns whose baselines met on this line).
void mark_lone_line(const Line& line, bool among_prose, std::vector<uint8_t>& out) {
  const bool prose = among_prose && line.strong_gaps() < 2;
  for (const auto& s : line.steps)
    if (prose ? s.gap() > kGutterGapFactor * line.word_space : line.strong(s)) out[s.to] = 1;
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
        steps.push_back({i, c.right[prev], c.left[i], space, c.origin_x[i] - c.origin_x[prev], c.origin_x[i]});
      }
    }
    chars.push_back(i);
    space = false;
  }
  close_line();
  return lines;
}

}  // namespace

std::vector<uint8_t> column_gaps(const PageChars& c) {
  std::vector<Line> lines = lines_of(c);
  const float page_space = page_word_space(lines);
  // A justified line of few words has only stretched spaces, like a row
  // of cells; it stands flush with the lines of its paragraph next to it,
  // down to a line of prose: several ordinary spaces, none as wide as a
  // cell's gap (a table's heading row has its narrow space and its wide
  // ones). A line of prose is never a table's row.
  std::vector<bool> prose(lines.size()), ordinary(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& l = lines[i];
    ordinary[i] = l.narrowest_space <= kColumnGapFactor * page_space;
    const auto spaces = std::count_if(l.steps.begin(), l.steps.end(), [](const Step& s) { return s.at_space; });
    prose[i] = ordinary[i] && spaces >= 4 && even_spaces(l);
  }
  auto spread = [&](size_t i, size_t k) {
    if (prose[k] && !prose[i] && neighbours(lines[i], lines[k]) && flush(lines[i], lines[k])) prose[i] = true;
  };
  for (size_t i = 1; i < lines.size(); ++i) spread(i, i - 1);
  for (size_t i = lines.size(); i-- > 1;) spread(i - 1, i);
  for (size_t i = 0; i < lines.size(); ++i) {
    Line& line = lines[i];
    line.word_space = word_space_of(line, page_space, prose[i] && !ordinary[i]);
    for (const auto& s : line.steps)
      if (s.gap() > 0 && (s.at_space || line.wide(s))) line.gaps.push_back(&s);
    std::sort(line.gaps.begin(), line.gaps.end(), [](const Step* a, const Step* b) { return a->from_x < b->from_x; });
  }
  std::vector<uint8_t> out(c.size(), 0);
  // Tables: runs of neighbouring lines that each have a strong gap; a line
  // of prose (a sentence's wide space among its ordinary ones) is none.
  auto row = [&](size_t k) { return lines[k].strong_gaps() > 0 && !prose[k]; };
  for (size_t i = 0; i < lines.size();) {
    size_t end = i + 1;
    if (row(i))
      while (end < lines.size() && row(end) && neighbours(lines[end - 1], lines[end])) ++end;
    std::vector<const Line*> rows;
    for (size_t k = i; k < end; ++k) rows.push_back(&lines[k]);
    // A footer under a table is measured alone.
    const Line* footer = under_table(rows) ? rows.back() : nullptr;
    if (footer) rows.pop_back();
    if (footer) mark_lone_line(*footer, false, out);
    if (rows.size() >= 2) {
      mark_table(rows, out);
    } else if (lines[i].strong_gaps() > 0) {
      const bool among_prose = (i > 0 && neighbours(lines[i - 1], lines[i])) ||
                               (i + 1 < lines.size() && neighbours(lines[i], lines[i + 1]));
      mark_lone_line(lines[i], among_prose || prose[i], out);
    }
    i = end;
  }
  return out;
}

}  // namespace kavro_desktop_lib::pdf::convert
