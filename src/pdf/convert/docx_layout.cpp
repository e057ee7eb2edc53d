#include "src/pdf/convert/docx_layout.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <optional>

#include <unicode/uchar.h>

#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::convert::docx_layout {

namespace {

// A rule is a drawn line or bar thinner than this, in points.
constexpr double kRuleThickness = 2.5;
// Rules this close meet.
constexpr double kRuleReach = 2.0;
// Grid lines this close are one: no cell is this thin, while a table's
// frame and its cells' borders are often drawn as double lines.
constexpr double kGridLineReach = 4.0;
// Columns of text stand at least this far apart.
constexpr double kColumnGap = 6.0;

bool overlaps_x(const Box& a, const Box& b, double slack = 0) {
  return a.left - slack <= b.right && b.left - slack <= a.right;
}
bool overlaps_y(const Box& a, const Box& b, double slack = 0) {
  return a.bottom - slack <= b.top && b.bottom - slack <= a.top;
}
Box unite(const Box& a, const Box& b) {
  return {std::min(a.left, b.left), std::min(a.bottom, b.bottom), std::max(a.right, b.right), std::max(a.top, b.top)};
}
bool contains_center(const Box& outer, const Box& inner) {
  return outer.left <= inner.center_x() && inner.center_x() <= outer.right && outer.bottom <= inner.center_y() &&
         inner.center_y() <= outer.top;
}

size_t word_count(const std::string& text) {
  size_t n = 0;
  bool in_word = false;
  for (char c : text) {
    bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (!space && !in_word) ++n;
    in_word = !space;
  }
  return n;
}

// Values sorted and merged where they lie within `reach` of the previous one.
std::vector<double> cluster(std::vector<double> v, double reach) {
  std::sort(v.begin(), v.end());
  std::vector<double> out;
  double sum = 0;
  size_t count = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (count > 0 && v[i] - v[i - 1] > reach) {
      out.push_back(sum / double(count));
      sum = 0;
      count = 0;
    }
    sum += v[i];
    ++count;
  }
  if (count > 0) out.push_back(sum / double(count));
  return out;
}

// One item of the page in reading order.
struct Item {
  Box box;
  DocxElement element;
  size_t lines = 0;           // a paragraph's lines
  bool open_end = false;      // Block's
  bool may_continue = false;  // Block's
};

// --- Tables drawn with rules -------------------------------------------------

struct Grid {
  Box box;
  std::vector<double> xs;  // column edges, left to right
  std::vector<double> ys;  // row edges, top down
  std::vector<Box> verticals;  // the vertical rules drawn
};

struct DisjointSets {
  std::vector<size_t> parent;
  explicit DisjointSets(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t{0}); }
  size_t find(size_t i) {
    while (parent[i] != i) i = parent[i] = parent[parent[i]];
    return i;
  }
  void join(size_t a, size_t b) { parent[find(a)] = find(b); }
};

std::vector<Grid> ruled_grids(const std::vector<Box>& rules) {
  std::vector<Box> lines;
  std::vector<bool> horizontal;
  for (const Box& r : rules) {
    bool h = r.height() <= kRuleThickness && r.width() > 2 * kRuleThickness;
    bool v = r.width() <= kRuleThickness && r.height() > 2 * kRuleThickness;
    if (h == v) continue;
    lines.push_back(r);
    horizontal.push_back(h);
  }
  // Rules that touch form one drawing; pairs are compared only along the
  // page from left to right, so a page of many rules stays quick.
  std::vector<size_t> order(lines.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return lines[a].left < lines[b].left; });
  DisjointSets sets(lines.size());
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = i + 1; j < order.size() && lines[order[j]].left <= lines[order[i]].right + kRuleReach; ++j) {
      const Box &a = lines[order[i]], &b = lines[order[j]];
      if (overlaps_x(a, b, kRuleReach) && overlaps_y(a, b, kRuleReach)) sets.join(order[i], order[j]);
    }
  std::vector<std::vector<size_t>> groups(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) groups[sets.find(i)].push_back(i);
  std::vector<Grid> grids;
  for (const auto& g : groups) {
    std::vector<double> xs, ys;
    std::vector<Box> verticals;
    Box box = g.empty() ? Box{} : lines[g.front()];
    for (size_t i : g) {
      box = unite(box, lines[i]);
      (horizontal[i] ? ys : xs).push_back(horizontal[i] ? lines[i].center_y() : lines[i].center_x());
      if (!horizontal[i]) verticals.push_back(lines[i]);
    }
    xs = cluster(xs, kGridLineReach);
    ys = cluster(ys, kGridLineReach);
    // A frame of one column is no table: what it holds is read as text,
    // where aligned cells still make one.
    if (xs.size() < 3 || ys.size() < 2) continue;
    // A table's frame or a rule between its rows runs across it; boxes
    // joined by lines (a flow chart) have none.
    if (std::none_of(g.begin(), g.end(), [&](size_t i) { return horizontal[i] && lines[i].width() >= 0.9 * box.width(); }))
      continue;
    std::reverse(ys.begin(), ys.end());
    grids.push_back(Grid{box, std::move(xs), std::move(ys), std::move(verticals)});
  }
  return grids;
}

// Where `v` falls between consecutive `edges` (ascending when `up`).
std::optional<size_t> slot(const std::vector<double>& edges, double v, bool ascending) {
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    double lo = ascending ? edges[i] : edges[i + 1], hi = ascending ? edges[i + 1] : edges[i];
    if (lo <= v && v <= hi) return i;
  }
  return std::nullopt;
}

// The cells of grid row r: for each column, the cell it belongs to. Where
// no vertical rule crosses the row between two columns, they are one cell
// (a title over the table's columns).
std::vector<size_t> row_cells(const Grid& grid, size_t r) {
  const double mid = (grid.ys[r] + grid.ys[r + 1]) / 2;
  std::vector<size_t> cell_of(grid.xs.size() - 1, 0);
  for (size_t c = 1; c < cell_of.size(); ++c) {
    const bool ruled = std::any_of(grid.verticals.begin(), grid.verticals.end(), [&](const Box& v) {
      return std::fabs(v.center_x() - grid.xs[c]) <= kGridLineReach && v.bottom - kRuleReach <= mid &&
             mid <= v.top + kRuleReach;
    });
    cell_of[c] = cell_of[c - 1] + (ruled ? 1 : 0);
  }
  return cell_of;
}

// The line of `lines` (top down) nearest to baseline y; 0 without lines.
size_t nearest_line(const std::vector<double>& lines, double y) {
  size_t nearest = 0;
  for (size_t k = 1; k < lines.size(); ++k)
    if (std::fabs(lines[k] - y) < std::fabs(lines[nearest] - y)) nearest = k;
  return nearest;
}

// The text lines of one grid row: the baselines of its characters, top
// down, as one line each when every line has text in two cells or more (rows
// of data with no rule between them); otherwise the row is one line (a cell
// whose text wraps).
std::vector<double> row_lines(const std::vector<std::pair<double, size_t>>& baseline_cells) {
  std::vector<double> baselines;
  for (const auto& [y, cell] : baseline_cells) baselines.push_back(y);
  std::vector<double> lines = cluster(baselines, 2.0);
  if (lines.size() < 2) return {};
  std::reverse(lines.begin(), lines.end());
  std::vector<std::vector<size_t>> cells(lines.size());
  for (const auto& [y, cell] : baseline_cells) {
    auto& in_line = cells[nearest_line(lines, y)];
    if (std::find(in_line.begin(), in_line.end(), cell) == in_line.end()) in_line.push_back(cell);
  }
  for (const auto& c : cells)
    if (c.size() < 2) return {};
  return lines;
}

// The table's cells read from the characters whose centres fall in them,
// in the text's order: a row written as one run of text still parts at the
// rules between its cells; cells that no rule parts are one; the lines of a
// ruled row that hold data in several cells are rows of their own.
std::optional<Item> grid_table(const Grid& grid, const std::vector<Segment>& segments, const std::vector<Glyph>& glyphs,
                               std::vector<bool>& used) {
  const size_t rows = grid.ys.size() - 1, cols = grid.xs.size() - 1;
  struct Placed {
    size_t row, col;
  };
  std::vector<std::optional<Placed>> place(glyphs.size());
  std::vector<std::vector<size_t>> cell_of(rows);
  for (size_t r = 0; r < rows; ++r) cell_of[r] = row_cells(grid, r);
  std::vector<std::vector<std::pair<double, size_t>>> baseline_cells(rows);
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    if (!g.boxed || text::is_white_space(g.code) || !contains_center(grid.box, g.box)) continue;
    auto c = slot(grid.xs, g.box.center_x(), true);
    auto r = slot(grid.ys, g.box.center_y(), false);
    if (!c || !r) continue;
    place[i] = Placed{*r, *c};
    baseline_cells[*r].emplace_back(g.baseline, cell_of[*r][*c]);
  }
  // A table has text in cells of two rows and two columns at least, and
  // never a word parted between cells: rules that do not make such a grid
  // are a drawing, whose words are read as text.
  {
    std::vector<bool> rows_with(rows, false), cols_with(cols, false);
    std::optional<size_t> last;  // the previous character of the word being read
    for (size_t i = 0; i < glyphs.size(); ++i) {
      const Glyph& g = glyphs[i];
      if (!g.boxed || text::is_white_space(g.code)) {
        last.reset();
        continue;
      }
      if (place[i]) {
        rows_with[place[i]->row] = true;
        cols_with[place[i]->col] = true;
        if (last && place[*last] && std::fabs(glyphs[*last].baseline - g.baseline) <= 1.0 &&
            (place[*last]->row != place[i]->row ||
             cell_of[place[i]->row][place[*last]->col] != cell_of[place[i]->row][place[i]->col]))
          return std::nullopt;
      }
      last = i;
    }
    if (std::count(rows_with.begin(), rows_with.end(), true) < 2 || std::count(cols_with.begin(), cols_with.end(), true) < 2)
      return std::nullopt;
  }
  // Output rows: each grid row, or each of its lines.
  std::vector<std::vector<double>> lines(rows);
  std::vector<size_t> first_out(rows + 1, 0);
  for (size_t r = 0; r < rows; ++r) {
    lines[r] = row_lines(baseline_cells[r]);
    first_out[r + 1] = first_out[r] + std::max<size_t>(lines[r].size(), 1);
  }
  DocxTable t;
  for (size_t c = 0; c < cols; ++c) t.column_widths.push_back(grid.xs[c + 1] - grid.xs[c]);
  t.rows.resize(first_out[rows]);
  t.spans.resize(first_out[rows]);
  for (size_t r = 0; r < rows; ++r) {
    const size_t cells = cell_of[r].back() + 1;
    std::vector<size_t> spans(cells, 0);
    for (size_t c : cell_of[r]) ++spans[c];
    for (size_t o = first_out[r]; o < first_out[r + 1]; ++o) {
      t.rows[o].resize(cells);
      t.spans[o] = spans;
    }
  }
  std::optional<std::pair<size_t, size_t>> last;  // output row and cell of the last character
  Box last_box;
  bool space = false;
  for (size_t i = 0; i < glyphs.size(); ++i) {
    const Glyph& g = glyphs[i];
    if (!g.boxed || text::is_white_space(g.code)) {
      space = space || last.has_value();
      continue;
    }
    if (!place[i]) {
      last.reset();
      continue;
    }
    const size_t r = place[i]->row;
    const std::pair<size_t, size_t> at{first_out[r] + (lines[r].empty() ? 0 : nearest_line(lines[r], g.baseline)),
                                       cell_of[r][place[i]->col]};
    std::string& cell = t.rows[at.first][at.second];
    const bool new_line = last == at && !overlaps_y(g.box, last_box);
    if (!cell.empty() && (last != at || space || new_line)) cell += ' ';
    text::append_utf8(cell, g.code);
    last = at;
    last_box = g.box;
    space = false;
  }
  for (size_t i = 0; i < segments.size(); ++i)
    if (contains_center(grid.box, segments[i].box)) used[i] = true;
  for (auto& row : t.rows)
    for (auto& cell : row) cell = text::trim_ws(text::normalize_run_text(cell, text::Typography::Kept));
  return Item{grid.box, std::move(t)};
}

bool list_marker(const std::string& text);

// A character of the segment `seg` as drawn: on its baseline, its centre in
// the segment's box.
bool in_segment(const Glyph& g, const Segment& seg) {
  const double size = std::max(seg.font_size, 1.0);
  return g.boxed && !text::is_white_space(g.code) && std::fabs(g.baseline - seg.baseline) <= size / 2 &&
         contains_center(seg.box, g.box);
}

// --- Tables of aligned text ----------------------------------------------------

// Segments of one line joined again where no column gap parts them: the
// text runs of a line come apart at any wide space (a justified line of few
// words, a sentence's space), while only a column boundary that runs down
// the page (column_gaps) parts a line.
std::vector<Segment> join_within_lines(std::vector<Segment> segments, const std::vector<Glyph>& glyphs) {
  // The last glyph of the text inside `s` and the first inside `t`: one
  // line of the text when nothing but spaces comes between them (two
  // columns side by side are each read whole, so their lines never are).
  auto parted = [&](const Segment& s, const Segment& t) {
    std::optional<size_t> last, first;
    for (size_t i = 0; i < glyphs.size(); ++i) {
      if (in_segment(glyphs[i], s)) last = i;
      if (!first && in_segment(glyphs[i], t)) first = i;
    }
    if (!last || !first || *first <= *last || glyphs[*first].column_gap_before) return true;
    for (size_t i = *last + 1; i < *first; ++i)
      if (glyphs[i].boxed && !text::is_white_space(glyphs[i].code)) return true;
    return false;
  };
  // A form field's value reads with the label beside it: it has no
  // characters of the page to be parted from, only the distance.
  auto apart = [&](const Segment& s, const Segment& t, double size) {
    if (t.field && t.label) return false;
    if (s.field || t.field) return t.box.left - s.box.right > 6 * size;
    return parted(s, t);
  };
  std::vector<Segment> out;
  out.reserve(segments.size());
  for (auto& t : segments) {
    if (!out.empty()) {
      Segment& s = out.back();
      const double size = std::max({s.font_size, t.font_size, 1.0});
      // Slanted letters' boxes may overlap the next word's.
      if (std::fabs(s.baseline - t.baseline) <= std::clamp(0.25 * size, 1.75, 3.0) &&
          t.box.left >= s.box.right - 0.3 * size && !apart(s, t, size)) {
        s.text += " " + t.text;
        s.box = unite(s.box, t.box);
        s.font_size = std::max(s.font_size, t.font_size);
        s.field = s.field || t.field;
        continue;
      }
    }
    out.push_back(std::move(t));
  }
  return out;
}

// The page's segments with the form fields' values among them, each where
// its widget stands: on the line of the text beside it (a label) whose
// baseline is nearest to where the widget draws its value (a widget is
// often taller than its label's line and reaches the line above), right
// after what stands left of it on that line, and in that line's height,
// so it reads after its label however far right the widget stands; a
// field with no text beside it goes in by its height on the page.
std::vector<Segment> with_fields(std::vector<Segment> segments, std::vector<Segment> fields) {
  for (auto& f : fields) {
    std::optional<size_t> line;
    for (size_t i = 0; i < segments.size(); ++i) {
      const Segment& s = segments[i];
      if (s.field || s.baseline < f.box.bottom - 1 || s.baseline > f.box.top + 1) continue;
      if (!line || std::fabs(s.baseline - f.baseline) < std::fabs(segments[*line].baseline - f.baseline)) line = i;
    }
    size_t at = 0;
    if (line) {
      const Segment& l = segments[*line];
      const double size = std::max(l.font_size, 1.0);
      std::optional<size_t> left_of;
      size_t first = segments.size();
      for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        if (std::fabs(s.baseline - l.baseline) > 0.25 * size) continue;
        first = std::min(first, i);
        if (s.box.center_x() < f.box.center_x()) left_of = i;
      }
      f.baseline = l.baseline;
      f.box.bottom = std::max(f.box.bottom, l.box.bottom);
      f.box.top = std::min(f.box.top, l.box.top);
      if (f.box.top < f.box.bottom) f.box.bottom = f.box.top = l.baseline;
      f.label = left_of.has_value();
      at = left_of ? *left_of + 1 : first;
    } else {
      while (at < segments.size() && segments[at].baseline >= f.baseline) ++at;
    }
    f.field = true;
    segments.insert(segments.begin() + long(at), std::move(f));
  }
  return segments;
}

// Segments parted where a column gap of their line runs through them:
// PDFium can give a row of cells drawn as one text object as one piece of
// text, while the characters' boxes still show the cells. A segment with
// no word space of its own (every gap marked, as in a justified line of
// few words whose spaces are all stretched) parts only at gaps wider than
// a column gap of its own size.
std::vector<Segment> part_at_column_gaps(std::vector<Segment> segments, const std::vector<Glyph>& glyphs) {
  std::vector<size_t> gaps;
  for (size_t i = 0; i < glyphs.size(); ++i)
    if (glyphs[i].column_gap_before && glyphs[i].boxed) gaps.push_back(i);
  if (gaps.empty()) return segments;
  std::vector<Segment> out;
  out.reserve(segments.size());
  for (auto& s : segments) {
    // A form's value is no characters of the page: what holds one is kept whole.
    const bool parted = !s.field && std::any_of(gaps.begin(), gaps.end(), [&](size_t i) {
      return contains_center(s.box, glyphs[i].box);
    });
    if (!parted) {
      out.push_back(std::move(s));
      continue;
    }
    // The segment's characters, each with the width of the gap before it
    // and whether a space or a column gap lies there.
    struct Mark {
      const Glyph* glyph;
      double gap;
      bool space;
    };
    std::vector<Mark> marks;
    bool inside = false, space = false, word_space = false;
    for (const Glyph& g : glyphs) {
      if (!g.boxed || text::is_white_space(g.code)) {
        space = space || inside;
        continue;
      }
      inside = in_segment(g, s);
      if (!inside) continue;
      const double gap = marks.empty() ? 0 : g.box.left - marks.back().glyph->box.right;
      if (!marks.empty() && space && !g.column_gap_before) word_space = true;
      marks.push_back(Mark{&g, gap, space});
      space = false;
    }
    std::vector<Segment> pieces;
    for (const Mark& m : marks) {
      const bool cut = m.glyph->column_gap_before && (word_space || m.gap >= 1.2 * std::max(s.font_size, 1.0));
      if (pieces.empty() || cut) pieces.push_back(Segment{"", m.glyph->box, s.baseline, s.font_size, s.font});
      else if (m.space) pieces.back().text += ' ';
      text::append_utf8(pieces.back().text, m.glyph->code);
      pieces.back().box = unite(pieces.back().box, m.glyph->box);
    }
    if (pieces.size() < 2) {
      out.push_back(std::move(s));
      continue;
    }
    for (auto& p : pieces) {
      p.text = text::normalize_recognized_text(p.text, text::Typography::Kept);
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Segments of one text line (indices into the page's segments).
struct TextLine {
  std::vector<size_t> segs;
  double baseline = 0, size = 0;
};

std::vector<TextLine> text_lines(const std::vector<Segment>& segments, const std::vector<bool>& used) {
  std::vector<TextLine> lines;
  for (size_t i = 0; i < segments.size(); ++i) {
    if (used[i]) continue;
    const Segment& s = segments[i];
    double size = std::max(s.font_size, 1.0);
    if (!lines.empty() && std::fabs(lines.back().baseline - s.baseline) <= std::clamp(0.25 * size, 1.75, 3.0)) {
      lines.back().segs.push_back(i);
      continue;
    }
    lines.push_back(TextLine{{i}, s.baseline, size});
  }
  for (auto& l : lines)
    std::sort(l.segs.begin(), l.segs.end(), [&](size_t a, size_t b) { return segments[a].box.left < segments[b].box.left; });
  return lines;
}

// Lines first..last (at least three, each of two or more short segments)
// as a table when their segments fall into shared columns, at most one per
// column and line. Prose set in columns has long lines and never qualifies.
std::optional<Item> aligned_table(const std::vector<Segment>& segments, const std::vector<TextLine>& lines, size_t first,
                                  size_t last) {
  std::vector<std::pair<double, double>> spans;
  for (size_t l = first; l <= last; ++l)
    for (size_t i : lines[l].segs) spans.emplace_back(segments[i].box.left, segments[i].box.right);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<double, double>> columns;
  for (const auto& s : spans) {
    if (!columns.empty() && s.first <= columns.back().second + 1.0) columns.back().second = std::max(columns.back().second, s.second);
    else columns.push_back(s);
  }
  if (columns.size() < 2) return std::nullopt;
  DocxTable t;
  Box box = segments[lines[first].segs.front()].box;
  for (size_t l = first; l <= last; ++l) {
    std::vector<std::string> row(columns.size());
    for (size_t i : lines[l].segs) {
      const Segment& s = segments[i];
      box = unite(box, s.box);
      size_t c = 0;
      while (c + 1 < columns.size() && s.box.left > columns[c].second) ++c;
      if (!row[c].empty()) return std::nullopt;
      row[c] = s.text;
    }
    t.rows.push_back(std::move(row));
  }
  for (size_t c = 0; c < columns.size(); ++c)
    t.column_widths.push_back(c + 1 < columns.size() ? columns[c + 1].first - columns[c].first
                                                     : columns[c].second - columns[c].first + kColumnGap);
  return Item{box, std::move(t)};
}

std::vector<Item> aligned_tables(const std::vector<Segment>& segments, std::vector<bool>& used) {
  std::vector<Item> out;
  const std::vector<TextLine> lines = text_lines(segments, used);
  auto tabular = [&](const TextLine& l) {
    if (l.segs.size() < 2 || list_marker(segments[l.segs.front()].text)) return false;
    for (size_t i : l.segs)
      if (word_count(segments[i].text) > 4) return false;
    return true;
  };
  for (size_t a = 0; a < lines.size();) {
    if (!tabular(lines[a])) {
      ++a;
      continue;
    }
    size_t b = a;
    while (b + 1 < lines.size() && tabular(lines[b + 1]) &&
           lines[b].baseline - lines[b + 1].baseline <= 2.5 * std::max(lines[b].size, lines[b + 1].size))
      ++b;
    if (b - a + 1 >= 3) {
      if (auto item = aligned_table(segments, lines, a, b)) {
        for (size_t l = a; l <= b; ++l)
          for (size_t i : lines[l].segs) used[i] = true;
        out.push_back(std::move(*item));
      }
    }
    a = b + 1;
  }
  return out;
}

// --- Paragraphs ------------------------------------------------------------------

struct Block {
  std::vector<const Segment*> lines;
  Box box;
  double pitch = 0;  // the distance between its last two baselines; 0 for one line
  double text_left = NAN;  // where its first line's text after a list marker starts
  // Its last line runs the full width of its column: the paragraph may go
  // on at the top of the next column or page.
  bool open_end = false;
  // Its first line is neither set in nor an item's: it may go on from the
  // paragraph before, at the foot of the previous column or page.
  bool may_continue = false;
};

// "1.", "a)", "•", "-", "iv." and the like: what starts an item of a list.
bool list_marker(const std::string& text) {
  auto cps = text::utf8_to_u32(text);
  if (cps.empty() || cps.size() > 4) return false;
  if (cps.size() == 1) return cps[0] == 0x2022 || cps[0] == 0x25E6 || cps[0] == 0x25AA || cps[0] == U'-' || cps[0] == 0x2013;
  if (cps.back() != U'.' && cps.back() != U')') return false;
  for (size_t i = 0; i + 1 < cps.size(); ++i)
    if (!u_isalnum(UChar32(cps[i]))) return false;
  return true;
}

// A term of a glossary (or the label of a hanging item) and its definition
// on its baseline: the term is short, and no line of prose stands in the
// term's column near it (two columns of prose put a column's short last
// line beside the other column's line, but their lines above or below
// reach across to the gutter).
bool hanging_label(const std::vector<Segment>& segments, const Segment& label, const Segment& text) {
  const double size = std::max({label.font_size, text.font_size, 1.0});
  const double gap = text.box.left - label.box.right;
  if (word_count(label.text) > 3 || gap < size || gap > 15 * size) return false;
  for (const Segment& o : segments) {
    if (&o == &label || std::fabs(o.baseline - label.baseline) <= 0.5 * size ||
        std::fabs(o.baseline - label.baseline) > 4 * size)
      continue;
    // (A line of prose there may start left of the label: the label is then
    // the second line of an item hanging at its text.)
    if (o.box.left <= label.box.left + size && word_count(o.text) > 3 && o.box.right > label.box.right + size &&
        o.box.right < text.box.left)
      return false;
  }
  return true;
}

// A list marker and the text right after it on its baseline are one line:
// the marker stands apart by more than a column gap, yet reads with it. So
// are a glossary's term and its definition, a tab between them.
std::vector<Segment> join_list_markers(const std::vector<Segment>& segments, std::vector<bool>& used) {
  std::vector<Segment> out;
  std::vector<bool> out_used;
  for (size_t i = 0; i < segments.size(); ++i) {
    const Segment& s = segments[i];
    if (i > 0 && !used[i] && !used[i - 1] && !out.empty() && !out_used.back() &&
        std::fabs(segments[i - 1].baseline - s.baseline) <= std::clamp(0.25 * s.font_size, 1.75, 3.0) &&
        s.box.left > segments[i - 1].box.right && !list_marker(out.back().text) &&
        hanging_label(segments, segments[i - 1], s)) {
      Segment& m = out.back();
      m.text += "\t" + s.text;
      m.box = unite(m.box, s.box);
      m.font_size = std::max(m.font_size, s.font_size);
      continue;
    }
    if (!used[i] && !out.empty() && !out_used.back() && list_marker(out.back().text)) {
      Segment& m = out.back();
      const double size = std::max({m.font_size, s.font_size, 1.0});
      const double gap = s.box.left - m.box.right;
      if (std::fabs(m.baseline - s.baseline) <= std::clamp(0.25 * size, 1.75, 3.0) && gap >= 0 && gap <= 3 * size) {
        m.text += " " + s.text;
        m.box = unite(m.box, s.box);
        m.font_size = std::max(m.font_size, s.font_size);
        continue;
      }
    }
    out.push_back(s);
    out_used.push_back(used[i]);
  }
  used = std::move(out_used);
  return out;
}

// The right edge of each line's column: the farthest right edge among the
// lines of a like size that overlap it, start within a few characters of
// it (a first line set in included) and stand within a few lines of it, in
// its own stretch of lines where that has an edge of its own (an abstract
// set in on both sides, a blank line apart, is narrower than the body under
// it), leaving
// out those that run on over lines standing to its right (a title over
// two columns), so a ragged line is measured against the longest line of
// its own column. `measured` tells the lines that another line of their
// column reaches as far as.
std::vector<double> column_rights(const std::vector<Segment>& segments, const std::vector<bool>& used,
                                  std::vector<bool>& measured) {
  measured.assign(segments.size(), false);
  std::vector<size_t> by_left;
  for (size_t i = 0; i < segments.size(); ++i)
    if (!used[i]) by_left.push_back(i);
  std::sort(by_left.begin(), by_left.end(), [&](size_t a, size_t b) { return segments[a].box.left < segments[b].box.left; });
  std::vector<double> lefts;
  for (size_t i : by_left) lefts.push_back(segments[i].box.left);
  auto count_between = [&](double lo, double hi) {
    return hi <= lo ? 0 : std::lower_bound(lefts.begin(), lefts.end(), hi) - std::upper_bound(lefts.begin(), lefts.end(), lo);
  };
  // Lines one under the other, a line's step apart at most, stand in one
  // stretch of text; a blank line (under a title, around an abstract) parts
  // two. A line's column is measured within its stretch when that has other
  // lines.
  DisjointSets stretches(segments.size());
  std::vector<size_t> in_stretch(segments.size(), 1);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (used[i]) continue;
    const Segment& a = segments[i];
    for (size_t j = i + 1; j < segments.size() && j <= i + 8; ++j) {
      const Segment& b = segments[j];
      if (used[j] || !overlaps_x(a.box, b.box) || std::fabs(a.font_size - b.font_size) > 0.25 * std::max(a.font_size, 1.0))
        continue;
      const double d = a.baseline - b.baseline;
      if (d > 0.3 * a.font_size && d <= 1.6 * std::max(a.font_size, 1.0) && stretches.find(i) != stretches.find(j)) {
        const size_t n = in_stretch[stretches.find(i)] + in_stretch[stretches.find(j)];
        stretches.join(i, j);
        in_stretch[stretches.find(i)] = n;
      }
      break;
    }
  }
  // A stretch has a right edge of its own where two of its lines or more
  // end there (justified); a few short lines (an address, a small table)
  // are measured against the text around them.
  std::vector<double> stretch_right(segments.size(), -INFINITY);
  std::vector<size_t> at_right(segments.size(), 0);
  for (size_t i : by_left) stretch_right[stretches.find(i)] = std::max(stretch_right[stretches.find(i)], segments[i].box.right);
  for (size_t i : by_left)
    if (segments[i].box.right >= stretch_right[stretches.find(i)] - 0.5 * std::max(segments[i].font_size, 1.0))
      ++at_right[stretches.find(i)];
  std::vector<double> out(segments.size(), 0);
  for (size_t i : by_left) {
    const Segment& s = segments[i];
    const double size = std::max(s.font_size, 1.0), reach = 4 * size;
    const bool own_stretch = in_stretch[stretches.find(i)] > 1 && at_right[stretches.find(i)] >= 2;
    // Lines that start right of this one, beyond its column's reach.
    const double beyond = std::max(s.box.right, s.box.left + reach);
    double right = s.box.right;
    for (size_t k = size_t(std::lower_bound(lefts.begin(), lefts.end(), s.box.left - reach) - lefts.begin());
         k < by_left.size() && lefts[k] <= s.box.left + reach; ++k) {
      const Segment& t = segments[by_left[k]];
      if (std::fabs(t.font_size - s.font_size) > 0.25 * std::max(size, t.font_size) || !overlaps_x(s.box, t.box)) continue;
      if (std::fabs(t.baseline - s.baseline) > 6 * size) continue;
      if (own_stretch && stretches.find(by_left[k]) != stretches.find(i)) continue;
      if (count_between(beyond, t.box.right) >= 3) continue;
      right = std::max(right, t.box.right);
      if (by_left[k] != i && t.box.right >= s.box.right - size) measured[i] = true;
    }
    out[i] = right;
  }
  return out;
}

// True when the line `l` ends its paragraph before `s`: the first word of
// `s` would have fitted at the end of `l` within the column, so a line
// break, not the margin, ended `l`.
bool ends_short(const Segment& l, double column_right, const Segment& s) {
  const auto cps = text::utf8_to_u32(s.text);
  if (cps.empty()) return false;
  size_t first = 0;
  while (first < cps.size() && !text::is_white_space(cps[first])) ++first;
  const double size = std::max(l.font_size, 1.0);
  const double word = s.box.width() * double(first) / double(cps.size());
  return column_right - l.box.right > 1.15 * word + 0.5 * size;
}

// The number a line starts with ("12", "12.", "12)", "12:"), if any.
std::optional<long> leading_number(const std::string& text) {
  size_t digits = 0;
  while (digits < text.size() && digits < 7 && text[digits] >= '0' && text[digits] <= '9') ++digits;
  if (digits == 0 || digits == 7) return std::nullopt;
  size_t end = digits;
  if (end < text.size() && (text[end] == '.' || text[end] == ')' || text[end] == ':')) ++end;
  if (end < text.size() && text[end] != ' ') return std::nullopt;
  return std::stol(text.substr(0, digits));
}

// A bullet, dash or "a)": a marker that prose never starts a line with
// (a word ending in a full stop, "was." or "A.", well may).
bool item_marker(const std::string& word) {
  if (!list_marker(word)) return false;
  const auto cps = text::utf8_to_u32(word);
  return cps.size() == 1 || (cps.size() == 2 && cps.back() == U')');
}

// A line that starts a new item: a bullet or a term before its text, or
// the number after the one the line above starts with (a numbered
// listing).
bool starts_item(const Segment& above, const Segment& s) {
  if (s.text.find('\t') != std::string::npos) return true;  // a term and its definition (join_list_markers)
  const size_t space = s.text.find(' ');
  if (space != std::string::npos && item_marker(s.text.substr(0, space))) return true;
  const auto n = leading_number(s.text), m = leading_number(above.text);
  return n && m && *n == *m + 1;
}

// Where the text after the list marker that starts `s` begins: the left
// edge of its first character after the marker; NaN without a marker.
double text_after_marker(const Segment& s, const std::vector<Glyph>& glyphs) {
  const size_t space = s.text.find(' ');
  if (space == std::string::npos || !list_marker(s.text.substr(0, space))) return NAN;
  size_t marker = text::utf8_to_u32(s.text.substr(0, space)).size();
  for (const Glyph& g : glyphs)
    if (in_segment(g, s) && marker-- == 0) return g.box.left;
  return NAN;
}

// True when `s` is the second line of an item whose lines hang at its
// text, set in from its marker.
bool hangs_at_text(const Block& b, const Segment& s) {
  const double size = std::max(s.font_size, 1.0);
  return b.lines.size() == 1 && std::fabs(s.box.left - b.text_left) <= 0.5 * size;
}

// The usual step from one line to the next in text of each size: the
// median of the steps between lines of a like size that stand one under
// the other, so that a one-line paragraph too is told apart from the next
// by a wider step.
class LineSteps {
  // Text of one size: a title a little larger than the body takes steps of its own.
  static constexpr double kSameSize = 0.5;

 public:
  LineSteps(const std::vector<Segment>& segments, const std::vector<bool>& used) {
    for (size_t i = 0; i < segments.size(); ++i) {
      if (used[i]) continue;
      const Segment& a = segments[i];
      const double size = std::max(a.font_size, 1.0);
      for (size_t j = i + 1; j < segments.size() && j <= i + 8; ++j) {
        const Segment& b = segments[j];
        const double d = a.baseline - b.baseline;
        if (used[j] || !overlaps_x(a.box, b.box) || std::fabs(a.font_size - b.font_size) > kSameSize) continue;
        if (d > 0.3 * size && d <= 1.6 * size) steps_.emplace_back(a.font_size, d);
        break;
      }
    }
  }
  // The usual step of text of `size`; 0 when there is none.
  double of(double size) const {
    std::vector<double> d;
    for (const auto& [s, step] : steps_)
      if (std::fabs(s - size) <= kSameSize) d.push_back(step);
    if (d.empty()) return 0;
    // A short page has only a step or two: the narrower is a paragraph's
    // own (the other may be the space between two paragraphs).
    if (d.size() < 3) return *std::min_element(d.begin(), d.end());
    std::nth_element(d.begin(), d.begin() + long(d.size() / 2), d.end());
    return d[d.size() / 2];
  }

 private:
  std::vector<std::pair<double, double>> steps_;
};

// True when the block's lines before its last end at different places
// (set ragged, not justified).
bool ragged(const Block& b) {
  if (b.lines.size() < 3) return false;
  double lo = INFINITY, hi = -INFINITY;
  for (size_t k = 0; k + 1 < b.lines.size(); ++k) {
    lo = std::min(lo, b.lines[k]->box.right);
    hi = std::max(hi, b.lines[k]->box.right);
  }
  return hi - lo > std::max(b.lines.front()->font_size, 1.0);
}

// True when the text ends a sentence: a full stop, a question or an
// exclamation mark, or a colon, closing quotes or brackets aside.
bool ends_sentence(const std::string& text) {
  size_t end = text.size();
  while (end > 0 && (text[end - 1] == ')' || text[end - 1] == '"' || text[end - 1] == '\'' || text[end - 1] == ' ')) --end;
  return end > 0 && (text[end - 1] == '.' || text[end - 1] == '?' || text[end - 1] == '!' || text[end - 1] == ':');
}

// The font all of a line's characters are set in; none when they mix.
std::optional<uint32_t> one_font(const Segment& s, const std::vector<Glyph>& glyphs) {
  std::optional<uint32_t> font;
  for (const Glyph& g : glyphs) {
    if (!in_segment(g, s)) continue;
    if (font && *font != g.font) return std::nullopt;
    font = g.font;
  }
  return font;
}

bool heavy(const std::string& font) {
  for (const char* w : {"Bold", "bold", "Black", "Heavy", "Semibold", "SemiBold", "Demi"})
    if (font.find(w) != std::string::npos) return true;
  return false;
}

// A heading on a line of its own: `l` is set in another size than the
// line under it, or all in one font of another weight.
bool heading_over(const Segment& l, const std::optional<uint32_t>& l_font, const Segment& s,
                  const std::optional<uint32_t>& s_font, const std::vector<std::string>& fonts) {
  if (std::fabs(l.font_size - s.font_size) > std::max(0.5, 0.08 * std::max(l.font_size, s.font_size))) return true;
  if (!l_font || !s_font || *l_font == *s_font || *l_font >= fonts.size() || *s_font >= fonts.size()) return false;
  return heavy(fonts[*l_font]) != heavy(fonts[*s_font]);
}

// Each line joins the block whose last line stands right above it (about a
// line's distance, overlapping it or aligned with it, in a like size):
// blocks grow down their own column however the columns' lines interleave.
// A paragraph ends at a line that ends short of its column, before an item
// of a list, before a first line set in and where the lines step apart
// wider than the paragraph's own.
std::vector<Block> blocks_of(const std::vector<Segment>& segments, const std::vector<bool>& used,
                             const std::vector<Glyph>& glyphs, const std::vector<std::string>& fonts) {
  std::vector<Block> blocks;
  std::vector<size_t> last_line;  // per block: the index of its last line
  std::vector<bool> measured;
  const std::vector<double> rights = column_rights(segments, used, measured);
  const LineSteps steps(segments, used);
  std::vector<std::optional<uint32_t>> line_font(segments.size());
  for (size_t i = 0; i < segments.size(); ++i)
    if (!used[i]) line_font[i] = one_font(segments[i], glyphs);
  for (size_t i = 0; i < segments.size(); ++i) {
    if (used[i]) continue;
    const Segment& s = segments[i];
    const double size = std::max(s.font_size, 1.0);
    const double usual_step = steps.of(s.font_size);
    size_t best = blocks.size();
    double best_d = 0;
    for (size_t k = 0; k < blocks.size(); ++k) {
      const Block& b = blocks[k];
      const Segment& l = segments[last_line[k]];
      double d = l.baseline - s.baseline;
      if (!(d > 0.3 * size) || d > 1.6 * std::max(size, l.font_size)) continue;
      if (std::fabs(l.font_size - s.font_size) > 0.25 * std::max(size, l.font_size)) continue;
      double overlap = std::min(l.box.right, s.box.right) - std::max(l.box.left, s.box.left);
      bool aligned = std::fabs(b.box.left - s.box.left) <= size;
      // The line after a first line set in starts left of it.
      const bool after_indent = b.lines.size() == 1 && s.box.left < l.box.left && l.box.left - s.box.left <= 6 * size;
      if (!aligned && !after_indent && overlap < 0.5 * std::min(l.box.width(), s.box.width())) continue;
      const double column_right = std::max(rights[last_line[k]], b.box.right);
      if (starts_item(l, s) || ends_short(l, column_right, s)) continue;
      if (heading_over(l, line_font[last_line[k]], s, line_font[i], fonts)) continue;
      // Space between paragraphs: a wider step than the block's own lines
      // take (or, after its first line, than lines of its size take).
      const double pitch = b.pitch > 0 ? b.pitch : usual_step;
      if (pitch > 0 && d > pitch + std::max(2.0, 0.2 * size)) continue;
      // A first line set in (a centred line under a centred one is not; nor
      // is the second line of an item that hangs at its text).
      if (s.box.left - b.box.left > 0.8 * size && std::fabs(l.box.left - b.box.left) <= 1.0 &&
          s.box.right <= column_right + size && std::fabs(s.box.center_x() - b.box.center_x()) > size &&
          !hangs_at_text(b, s))
        continue;
      // A line that starts left of the lines above it starts an item that
      // hangs (its marker outside the text of the one before).
      if (b.lines.size() >= 2 && s.box.left < l.box.left - 0.8 * size) continue;
      if (best == blocks.size() || d < best_d) {
        best = k;
        best_d = d;
      }
    }
    if (best < blocks.size()) {
      blocks[best].pitch = best_d;
      blocks[best].lines.push_back(&s);
      blocks[best].box = unite(blocks[best].box, s.box);
      last_line[best] = i;
    } else {
      blocks.push_back(Block{{&s}, s.box, 0, text_after_marker(s, glyphs)});
      last_line.push_back(i);
    }
  }
  for (size_t k = 0; k < blocks.size(); ++k) {
    Block& b = blocks[k];
    const Segment& last = segments[last_line[k]];
    const double size = std::max(last.font_size, 1.0);
    b.open_end = (b.lines.size() >= 2 || measured[last_line[k]]) &&
                 std::max(rights[last_line[k]], b.box.right) - last.box.right <= size;
    // Ragged lines reach the column's edge by chance: there a paragraph
    // goes on only where its last line ends within a sentence.
    if (b.open_end && ragged(b) && ends_sentence(last.text)) b.open_end = false;
    const Segment& first = *b.lines.front();
    const size_t space = first.text.find(' ');
    const bool item = first.text.find('\t') != std::string::npos ||
                      (space != std::string::npos && item_marker(first.text.substr(0, space)));
    b.may_continue = !item && (b.lines.size() == 1 || std::fabs(first.box.left - b.lines[1]->box.left) <= 0.5 * size);
  }
  return blocks;
}

// The bytes of the hyphen that ends `before` when a line ending so and the
// next starting with `after` are one word broken at a hyphen ("sen-"
// "tence"); 0 otherwise. Only the ends are read.
size_t hyphen_bytes(const std::string& before, const std::string& after) {
  auto a = text::utf8_to_u32(std::string_view(before).substr(before.size() > 8 ? before.size() - 8 : 0));
  auto b = text::utf8_to_u32(std::string_view(after).substr(0, 4));
  if (a.size() < 2 || b.empty()) return 0;
  const char32_t h = a.back();
  // PDFium reads a hyphen that ends a line as U+0002.
  if (h != U'-' && h != 0x0002 && h != 0x00AD && h != 0x2010) return 0;
  if (!u_isalpha(UChar32(a[a.size() - 2])) || !u_islower(UChar32(b.front()))) return 0;
  return h < 0x80 ? 1 : h == 0x00AD ? 2 : 3;
}

// The fonts of the characters of `s` drawn on the page, in the text's order.
std::vector<uint32_t> fonts_of(const Segment& s, const std::vector<Glyph>& glyphs) {
  std::vector<uint32_t> out;
  for (const Glyph& g : glyphs)
    if (in_segment(g, s)) out.push_back(g.font);
  return out;
}

size_t utf8_length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The block's lines as one paragraph, each word in the font it is drawn
// in: a bold or italic word within a plain line keeps its own run. A space
// between words of two fonts goes with the paragraph's own font.
DocxParagraph paragraph_of(const Block& b, const std::vector<Glyph>& glyphs, const std::vector<std::string>& fonts) {
  DocxParagraph p;
  std::vector<double> sizes;
  struct Mark {
    size_t at;                // the character's first byte in p.text
    const std::string* font;  // null for a space
  };
  std::vector<Mark> marks;
  for (const Segment* s : b.lines) {
    if (size_t cut = p.text.empty() ? 0 : hyphen_bytes(p.text, s->text)) {
      p.text.resize(p.text.size() - cut);
      while (!marks.empty() && marks.back().at >= p.text.size()) marks.pop_back();
    } else if (!p.text.empty() && !s->text.empty()) {
      if (p.text.back() == '\x02') p.text.back() = '-';
      marks.push_back({p.text.size(), nullptr});
      p.text += ' ';
    }
    // A line the page has no characters for (a form's value) is in its own font.
    const std::vector<uint32_t> drawn = fonts_of(*s, glyphs);
    size_t k = 0, at = p.text.size();
    for (char32_t c : text::utf8_to_u32(s->text)) {
      const std::string* font = nullptr;
      if (!text::is_white_space(c)) {
        const uint32_t f = drawn.empty() ? uint32_t(fonts.size()) : drawn[std::min(k, drawn.size() - 1)];
        font = f < fonts.size() ? &fonts[f] : &s->font;
        ++k;
      }
      marks.push_back({at, font});
      at += utf8_length(c);
    }
    p.text += s->text;
    sizes.push_back(s->font_size);
  }
  if (!p.text.empty() && p.text.back() == '\x02') p.text.back() = '-';
  // The font most of its characters are set in.
  std::vector<std::pair<const std::string*, size_t>> counts;
  for (const Mark& m : marks) {
    if (!m.font) continue;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& f) { return *f.first == *m.font; });
    if (it == counts.end()) counts.emplace_back(m.font, 1);
    else ++it->second;
  }
  const std::string* main = nullptr;
  if (!counts.empty()) {
    main = std::max_element(counts.begin(), counts.end(), [](const auto& x, const auto& y) { return x.second < y.second; })->first;
    p.font = *main;
  }
  for (size_t i = 0; i < marks.size(); ++i) {
    const std::string* font = marks[i].font;
    if (!font) {
      const std::string *before = nullptr, *after = nullptr;
      for (size_t j = i; j-- > 0 && !before;) before = marks[j].font;
      for (size_t j = i + 1; j < marks.size() && !after; ++j) after = marks[j].font;
      font = before && after && *before == *after ? before : main;
    }
    if (font && (p.spans.empty() || p.spans.back().font != *font)) p.spans.push_back({marks[i].at, *font});
  }
  if (p.spans.size() <= 1) p.spans.clear();
  std::sort(sizes.begin(), sizes.end());
  p.font_size = sizes.empty() ? 0 : sizes[sizes.size() / 2];
  return p;
}

// --- Reading order -----------------------------------------------------------------

// The length of the page's height that both sets of vertical spans cover.
double shared_height(std::vector<std::pair<double, double>> a, std::vector<std::pair<double, double>> b) {
  auto merged = [](std::vector<std::pair<double, double>>& v) {
    std::sort(v.begin(), v.end());
    std::vector<std::pair<double, double>> out;
    for (const auto& s : v) {
      if (!out.empty() && s.first <= out.back().second) out.back().second = std::max(out.back().second, s.second);
      else out.push_back(s);
    }
    return out;
  };
  const auto x = merged(a), y = merged(b);
  double shared = 0;
  for (size_t i = 0, j = 0; i < x.size() && j < y.size();) {
    shared += std::max(0.0, std::min(x[i].second, y[j].second) - std::max(x[i].first, y[j].first));
    (x[i].second < y[j].second ? i : j)++;
  }
  return shared;
}

// The items that run across the gutter of columns standing side by side
// (a title, a table or a picture over two columns), when there are such:
// the gutter is a blank strip of at least a column gap with two items or
// more wholly on each side, the two sides stand beside each other over
// most of their height (columns, not blocks set one under another), and the
// items across it weigh (by height) no more than either side. Empty when
// the items stand in one column.
std::vector<bool> across_gutter(const std::vector<Item>& items, size_t begin, size_t end) {
  std::vector<bool> best;
  double best_weight = INFINITY;
  for (size_t g = begin; g < end; ++g) {
    const double from = items[g].box.right, to = from + kColumnGap;
    double left = 0, right = 0, across = 0;
    std::vector<std::pair<double, double>> left_spans, right_spans;
    std::vector<bool> crossing(end - begin, false);
    for (size_t i = begin; i < end; ++i) {
      const Box& b = items[i].box;
      const double weight = std::max(b.height(), 1.0);
      if (b.right <= from) {
        left += weight;
        left_spans.emplace_back(b.bottom, b.top);
      } else if (b.left >= to) {
        right += weight;
        right_spans.emplace_back(b.bottom, b.top);
      } else {
        across += weight;
        crossing[i - begin] = true;
      }
    }
    if (left_spans.size() < 2 || right_spans.size() < 2 || across == 0 || across > std::min(left, right)) continue;
    if (2 * shared_height(left_spans, right_spans) < std::min(left, right)) continue;
    if (across < best_weight) {
      best_weight = across;
      best = std::move(crossing);
    }
  }
  return best;
}

void read_in_order(std::vector<Item>& items, size_t begin, size_t end, std::vector<Item>& out, int depth = 0);

// Items across the gutter cut the page into bands, top down; each band's
// columns are read whole before the item under them.
bool read_in_bands(std::vector<Item>& items, size_t begin, size_t end, std::vector<Item>& out, int depth) {
  const std::vector<bool> crossing = across_gutter(items, begin, end);
  if (crossing.empty()) return false;
  std::vector<double> cuts;  // the centres of the items across, top down
  for (size_t i = begin; i < end; ++i)
    if (crossing[i - begin]) cuts.push_back(items[i].box.center_y());
  std::sort(cuts.begin(), cuts.end(), std::greater<>());
  // Band k holds the items under k of the cuts; the item across at cut k
  // follows band k.
  std::vector<std::pair<size_t, Item>> keyed;
  keyed.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    const double y = items[i].box.center_y();
    const size_t k = size_t(std::count_if(cuts.begin(), cuts.end(), [&](double c) { return c > y; }));
    keyed.emplace_back(crossing[i - begin] ? 2 * k + 1 : 2 * k, std::move(items[i]));
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (size_t i = begin; i < end; ++i) items[i] = std::move(keyed[i - begin].second);
  for (size_t a = begin; a < end;) {
    size_t b = a;
    while (b < end && keyed[b - begin].first == keyed[a - begin].first) ++b;
    read_in_order(items, a, b, out, depth + 1);
    a = b;
  }
  return true;
}

// Recursive cuts along the blank bands of the page: columns (left to
// right) first, then bands under items that run across the columns, then
// bands (top down), so a title over two columns, the columns themselves
// and a footer under them each read whole.
void read_in_order(std::vector<Item>& items, size_t begin, size_t end, std::vector<Item>& out, int depth) {
  const size_t n = end - begin;
  if (n == 0) return;
  auto by_top = [](const Item& a, const Item& b) {
    if (a.box.top != b.box.top) return a.box.top > b.box.top;
    return a.box.left < b.box.left;
  };
  if (n == 1 || depth > 64) {
    std::stable_sort(items.begin() + long(begin), items.begin() + long(end), by_top);
    for (size_t i = begin; i < end; ++i) out.push_back(std::move(items[i]));
    return;
  }
  auto split = [&](auto key_lo, auto key_hi, double gap, bool descending) -> bool {
    std::stable_sort(items.begin() + long(begin), items.begin() + long(end), [&](const Item& a, const Item& b) {
      return descending ? key_hi(a) > key_hi(b) : key_lo(a) < key_lo(b);
    });
    std::vector<size_t> cuts{begin};
    double reach = descending ? key_lo(items[begin]) : key_hi(items[begin]);
    for (size_t i = begin + 1; i < end; ++i) {
      bool apart = descending ? key_hi(items[i]) < reach - gap : key_lo(items[i]) > reach + gap;
      if (apart) cuts.push_back(i);
      reach = descending ? std::min(reach, key_lo(items[i])) : std::max(reach, key_hi(items[i]));
    }
    if (cuts.size() < 2) return false;
    cuts.push_back(end);
    for (size_t k = 0; k + 1 < cuts.size(); ++k) read_in_order(items, cuts[k], cuts[k + 1], out, depth + 1);
    return true;
  };
  auto left = [](const Item& i) { return i.box.left; };
  auto right = [](const Item& i) { return i.box.right; };
  auto bottom = [](const Item& i) { return i.box.bottom; };
  auto top = [](const Item& i) { return i.box.top; };
  if (split(left, right, kColumnGap, false)) return;
  if (read_in_bands(items, begin, end, out, depth)) return;
  if (split(bottom, top, 0.0, true)) return;
  std::stable_sort(items.begin() + long(begin), items.begin() + long(end), by_top);
  for (size_t i = begin; i < end; ++i) out.push_back(std::move(items[i]));
}

}  // namespace

namespace {

// True when the paragraph `q` goes on with `p`: p's last line ran the full
// width of its column, q's first line is neither set in nor an item's,
// and both are set in one font and size.
bool goes_on(const Item& p, const Item& q) {
  const auto* a = std::get_if<DocxParagraph>(&p.element);
  const auto* b = std::get_if<DocxParagraph>(&q.element);
  return a && b && p.open_end && q.may_continue && a->font == b->font &&
         std::fabs(a->font_size - b->font_size) <= 0.5 && !a->text.empty() && !b->text.empty();
}

// `q`'s text after `p`'s: a word broken at a hyphen is one again, and each
// part keeps the fonts its runs are in.
void append_paragraph(DocxParagraph& p, DocxParagraph q, char separator = ' ') {
  std::vector<DocxFontSpan> spans = p.spans.empty() ? std::vector<DocxFontSpan>{{0, p.font}} : std::move(p.spans);
  if (size_t cut = separator == ' ' ? hyphen_bytes(p.text, q.text) : 0) {
    p.text.resize(p.text.size() - cut);
  } else {
    p.text += separator;
  }
  const size_t offset = p.text.size();
  p.text += q.text;
  if (q.spans.empty()) q.spans.push_back({0, q.font});
  for (auto& span : q.spans) {
    span.begin += offset;
    if (spans.back().font != span.font) spans.push_back(std::move(span));
  }
  while (!spans.empty() && spans.back().begin >= p.text.size()) spans.pop_back();
  p.spans = spans.size() > 1 ? std::move(spans) : std::vector<DocxFontSpan>{};
}

// The paragraphs that go on at the top of the next column, read in order,
// joined back to where they started.
void join_columns(std::vector<Item>& items) {
  std::vector<Item> out;
  out.reserve(items.size());
  for (auto& item : items) {
    if (!out.empty()) {
      Item& p = out.back();
      const double size = std::max(std::get_if<DocxParagraph>(&p.element) ? std::get<DocxParagraph>(p.element).font_size : 0, 1.0);
      // The next column: right of p's and starting above its end.
      if (goes_on(p, item) && item.box.left > p.box.center_x() && item.box.top > p.box.bottom + size) {
        append_paragraph(std::get<DocxParagraph>(p.element), std::move(std::get<DocxParagraph>(item.element)));
        p.box = unite(p.box, item.box);
        p.lines += item.lines;
        p.open_end = item.open_end;
        continue;
      }
    }
    out.push_back(std::move(item));
  }
  items = std::move(out);
}

// A piece of a running header or footer: a paragraph of one line.
bool running_line(const Item& i) { return std::holds_alternative<DocxParagraph>(i.element) && i.lines == 1; }

double font_size_of(const Item& i) {
  const auto* p = std::get_if<DocxParagraph>(&i.element);
  return std::max(p ? p->font_size : 0.0, 1.0);
}

// The running line at the top (`top`) or foot of the page, taken out of
// `items`: the pieces of the page's first (or last) line, paragraphs of
// one line set apart from the rest by more than two lines' height, made
// one paragraph, its pieces parted by tabs ("Orchard Cooperative", "-4-",
// "Annual Report").
std::optional<Item> take_running_line(std::vector<Item>& items, bool top) {
  if (items.size() < 2) return std::nullopt;
  auto height = [&](const Item& i) { return top ? i.box.top : -i.box.bottom; };
  const Item& first = *std::max_element(items.begin(), items.end(), [&](const Item& a, const Item& b) { return height(a) < height(b); });
  if (!running_line(first)) return std::nullopt;
  const double size = font_size_of(first), line = first.box.center_y();
  std::vector<size_t> pieces;
  double rest = -INFINITY;  // the nearest edge of the other items
  Box box = first.box;
  for (size_t i = 0; i < items.size(); ++i) {
    if (running_line(items[i]) && std::fabs(items[i].box.center_y() - line) <= 0.5 * size) {
      pieces.push_back(i);
      box = unite(box, items[i].box);
    } else {
      rest = std::max(rest, top ? items[i].box.top : -items[i].box.bottom);
    }
  }
  if (pieces.size() == items.size() || !((top ? box.bottom - rest : -rest - box.top) > 2 * size)) return std::nullopt;
  std::sort(pieces.begin(), pieces.end(), [&](size_t a, size_t b) { return items[a].box.left < items[b].box.left; });
  Item out = std::move(items[pieces.front()]);
  for (size_t k = 1; k < pieces.size(); ++k)
    append_paragraph(std::get<DocxParagraph>(out.element), std::move(std::get<DocxParagraph>(items[pieces[k]].element)), '\t');
  out.box = box;
  std::sort(pieces.begin(), pieces.end());
  for (size_t k = pieces.size(); k-- > 0;) items.erase(items.begin() + long(pieces[k]));
  return out;
}
}  // namespace

PageFlow lay_out_page(PageContent page) {
  page.segments = part_at_column_gaps(
      join_within_lines(with_fields(std::move(page.segments), std::move(page.fields)), page.glyphs), page.glyphs);
  std::vector<Item> items;
  std::vector<bool> used(page.segments.size(), false);
  for (const Grid& g : ruled_grids(page.rules))
    if (auto table = grid_table(g, page.segments, page.glyphs, used)) items.push_back(std::move(*table));
  for (auto& t : aligned_tables(page.segments, used)) items.push_back(std::move(t));
  const std::vector<Segment> lines = join_list_markers(page.segments, used);
  for (const Block& b : blocks_of(lines, used, page.glyphs, page.fonts))
    items.push_back(Item{b.box, paragraph_of(b, page.glyphs, page.fonts), b.lines.size(), b.open_end, b.may_continue});
  for (auto& p : page.pictures)
    items.push_back(Item{p.box, DocxPicture{std::move(p.bytes), p.box.width(), p.box.height(), p.jpeg}});

  // A running header and footer read before and after the body, each one
  // paragraph; the body's first paragraph may go on from the page before,
  // its last on the next page.
  std::optional<Item> header = take_running_line(items, true), footer = take_running_line(items, false);
  std::vector<Item> ordered;
  ordered.reserve(items.size() + 2);
  if (header) ordered.push_back(std::move(*header));
  const size_t body = ordered.size();
  read_in_order(items, 0, items.size(), ordered);
  std::vector<Item> rest(std::make_move_iterator(ordered.begin() + long(body)), std::make_move_iterator(ordered.end()));
  ordered.resize(body);
  join_columns(rest);
  PageFlow flow;
  if (!rest.empty() && rest.front().may_continue) flow.open_start = body;
  if (!rest.empty() && rest.back().open_end) flow.open_end = body + rest.size() - 1;
  for (auto& i : rest) ordered.push_back(std::move(i));
  if (footer) ordered.push_back(std::move(*footer));
  for (size_t i = 0; i < ordered.size(); ++i) {
    flow.elements.push_back(std::move(ordered[i].element));
  }
  return flow;
}

std::vector<DocxElement> layout_page(PageContent page) { return lay_out_page(std::move(page)).elements; }

bool join_over_page_break(PageFlow& before, PageFlow& after) {
  if (!before.open_end || !after.open_start) return false;
  auto* p = std::get_if<DocxParagraph>(&before.elements[*before.open_end]);
  auto* q = std::get_if<DocxParagraph>(&after.elements[*after.open_start]);
  if (!p || !q || p->font != q->font || std::fabs(p->font_size - q->font_size) > 0.5 || p->text.empty() || q->text.empty())
    return false;
  append_paragraph(*p, std::move(*q));
  const size_t gone = *after.open_start;
  after.elements.erase(after.elements.begin() + long(gone));
  // The page's end is where it was, one element up; a page that was one
  // paragraph has given it away.
  if (after.open_end && *after.open_end == gone) after.open_end.reset();
  else if (after.open_end && *after.open_end > gone) --*after.open_end;
  before.open_end.reset();
  after.open_start.reset();
  return true;
}

}  // namespace kavro_desktop_lib::pdf::convert::docx_layout
