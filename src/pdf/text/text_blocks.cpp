/*
 * Turns positioned text runs into lines and paragraphs-like blocks, and writes those as JSON.
 * join_lines sorts the runs, groups them by baseline and joins neighbours using the gap thresholds
 * LineMetrics::of derives from the line itself. join_text_lines stops there; merge_text_runs goes
 * on to stack the lines into blocks, keeping for each line its pieces in one font and size.
 * Coordinates have y pointing up, and the stages depend on each other's order: gaps mean something
 * only once a line is sorted by x.
 */
#include "src/pdf/text/text_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "src/pdf/pages/render.h"
#include "src/util/json_order.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

// Broken page data can bring NaN: min/max then take the other value (as
// fmin/fmax do) and every comparison is false.
float fmin_(float a, float b) { return std::fmin(a, b); }
float fmax_(float a, float b) { return std::fmax(a, b); }

// Stable sort in which values that do not compare count as equal.
void sort_floats(std::vector<float>& v) {
  std::stable_sort(v.begin(), v.end(), [](float a, float b) { return a < b; });
}

// Counts code points, not bytes: an accented letter of two UTF-8 bytes is one character for the
// length tests below.
size_t char_count(std::string_view s) { return utf8_to_u32(s).size(); }

size_t trimmed_chars(const std::string& s) { return char_count(trim_ws(s)); }

bool ends_with_ws(const std::string& s) {
  auto u = utf8_to_u32(s);
  return !u.empty() && is_white_space(u.back());
}
bool starts_with_ws(const std::string& s) {
  auto u = utf8_to_u32(s);
  return !u.empty() && is_white_space(u.front());
}

// Negative when the runs overlap. A run at x 10 of width 20 followed by one at x 33 gives 3.
float gap_between(const RawTextRun& a, const RawTextRun& b) { return b.x - (a.x + a.width); }

// The union of two boxes into `into`, width and height at least 1.
void unite(RawTextRun& into, const RawTextRun& other) {
  // Both far edges are taken before x and y move, since they are computed from the old origin.
  // Uniting 10..30 with 5..12 gives right 30, then x 5, then width 25. Baseline, colour and font
  // name stay those of `into`.
  float right = fmax_(into.x + into.width, other.x + other.width);
  float top = fmax_(into.y + into.height, other.y + other.height);
  into.x = fmin_(into.x, other.x);
  into.y = fmin_(into.y, other.y);
  into.width = fmax_(right - into.x, 1.0f);
  into.height = fmax_(top - into.y, 1.0f);
  into.font_size = fmax_(into.font_size, other.font_size);
}

// These two tables only hold back the space join_texts would add for a wide gap; they remove no
// space already in the text.
bool no_space_after(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U'(': case U'-': case U'/': case U'[': case U'\\': case U'{': return true;
    default: return false;
  }
}
bool no_space_before(char32_t c) {
  switch (c) {
    case U'"': case U'\'': case U')': case U',': case U'-': case U'.': case U'/': case U':': case U';':
    case U'\\': case U']': case U'}': return true;
    default: return false;
  }
}

// The text of `last` joined with `cur` (stage 3 of the merge).
std::string join_texts(const std::string& a_in, const std::string& b_in, float gap, bool spaced_pair,
                       const LineMetrics& m, Typography typography) {
  if (a_in.empty()) return b_in;
  if (b_in.empty()) return a_in;
  std::u32string A = utf8_to_u32(a_in), B = utf8_to_u32(b_in);
  // Overlapping boxes may carry the same letters twice, so the longest end of A that also starts B
  // is cut from B. "Hello" and "lo world" share "lo" and join as "Hello world". Trying long
  // matches first keeps a short accidental match from hiding a longer one.
  if (gap < 0) {
    for (size_t k = std::min(A.size(), B.size()); k >= 1; --k) {
      if (std::equal(B.begin(), B.begin() + k, A.end() - k)) {
        B.erase(0, k);
        break;
      }
    }
    // B lay wholly within the end of A, so nothing is left to add.
    if (B.empty()) return normalize_run_text(u32_to_utf8(A), typography);
  }
  // Letter-spaced text can carry a space in each one-letter run: "H " and "e " within the letter
  // gap become "He". Whitespace on both sides of the seam is taken as a real word break and kept.
  // A letter_gap of 0 turns this step off.
  if (spaced_pair && !(!A.empty() && is_white_space(A.back()) && is_white_space(B.front())) && m.letter_gap > 0 &&
      gap <= m.letter_gap) {
    while (!A.empty() && is_white_space(A.back())) A.pop_back();
    size_t lead = 0;
    while (lead < B.size() && is_white_space(B[lead])) ++lead;
    B.erase(0, lead);
  }
  // The trimming above can empty either side, and back() and front() below need a character in
  // each.
  if (A.empty()) return u32_to_utf8(B);
  if (B.empty()) return u32_to_utf8(A);
  std::u32string joined = A;
  if (!no_space_after(A.back()) && !no_space_before(B.front()) && gap > m.word_gap) joined += U' ';
  joined += B;
  return normalize_run_text(u32_to_utf8(joined), typography);
}

}  // namespace

std::string color_text(unsigned r, unsigned g, unsigned b) {
  char buf[8];
  // Each channel keeps its low 8 bits (300 becomes 2c), so the result is always seven characters,
  // which with the final zero fill the buffer exactly.
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", r & 0xFF, g & 0xFF, b & 0xFF);
  return buf;
}

namespace {

// The keys a block and a line share, in their order.
template <typename Record>
nlohmann::json text_fields(const Record& r) {
  return nlohmann::json{{"text", r.text},
                        {"x", render::f32_json(r.x)},
                        {"y", render::f32_json(r.y)},
                        {"width", render::f32_json(r.width)},
                        {"height", render::f32_json(r.height)},
                        {"font_size", render::f32_json(r.font_size)},
                        {"color", r.color},
                        {"font_name", r.font_name}};
}

template <typename Record>
void add_rotation(nlohmann::json& out, const Record& r) {
  // Upright text has no rotation key at all, rather than one holding 0.
  if (r.rotation != 0) out["rotation"] = r.rotation;
}

// One key list for each shape to_json writes: a line or a block, with or without a rotation, and
// for a block with or without lines. The lists repeat the keys of text_fields, so the two have to
// be changed together.
KAVRO_FIELD_ORDER(TextLine, "text", "x", "y", "width", "height", "font_size", "color", "font_name");
KAVRO_FIELD_ORDER(TextBlock, "text", "x", "y", "width", "height", "font_size", "color", "font_name", "bg_color");
KAVRO_FIELD_ORDER(TextBlockWithLines, "text", "x", "y", "width", "height", "font_size", "color", "font_name", "bg_color",
                  "lines");
KAVRO_FIELD_ORDER(TurnedTextLine, "text", "x", "y", "width", "height", "font_size", "color", "font_name", "rotation");
KAVRO_FIELD_ORDER(TurnedTextBlock, "text", "x", "y", "width", "height", "font_size", "color", "font_name", "bg_color",
                  "rotation");
KAVRO_FIELD_ORDER(TurnedTextBlockWithLines, "text", "x", "y", "width", "height", "font_size", "color", "font_name",
                  "bg_color", "lines", "rotation");

}  // namespace

nlohmann::json to_json(const TextBlock& b) {
  nlohmann::json out = text_fields(b);
  out["bg_color"] = b.bg_color;
  if (!b.lines.empty()) {
    nlohmann::json lines = nlohmann::json::array();
    for (const auto& l : b.lines) {
      lines.push_back(text_fields(l));
      add_rotation(lines.back(), l);
    }
    out["lines"] = std::move(lines);
  }
  add_rotation(out, b);
  return out;
}

// How far apart two baselines may be and still count as one line: a quarter of the smaller size,
// held between 1.75 and 3. Sizes 10 and 12 allow 2.5, size 6 allows 1.75 and size 20 allows 3.
float stessa_riga(float size_a, float size_b) { return fmin_(3.0f, fmax_(1.75f, 0.25f * fmin_(size_a, size_b))); }

// Measures runs[begin, end), which must hold at least one run and be sorted by x. The thresholds
// come from the gaps found there, so tight and loose settings each get their own.
LineMetrics LineMetrics::of(const std::vector<RawTextRun>& runs, size_t begin, size_t end) {
  const size_t n = end - begin;
  std::vector<float> sizes;
  sizes.reserve(n);
  for (size_t i = begin; i < end; ++i) sizes.push_back(runs[i].font_size);
  sort_floats(sizes);
  // The upper median: sizes 8, 10, 12, 12 give 12. The floor of 1 keeps the thresholds scaled by
  // it from collapsing to 0.
  const float size = fmax_(sizes[n / 2], 1.0f);

  std::vector<size_t> short_text(n);
  // One or two characters, or blank: runs this short suggest text placed letter by letter, so the
  // gaps between two of them show the letter spacing.
  for (size_t i = 0; i < n; ++i) short_text[i] = trimmed_chars(runs[begin + i].text) <= 2;

  std::vector<float> letter_gaps;
  for (size_t i = 1; i < n; ++i) {
    if (!short_text[i - 1] || !short_text[i]) continue;
    float g = gap_between(runs[begin + i - 1], runs[begin + i]);
    if (g >= 0) letter_gaps.push_back(g);
  }
  // The gap at 30 percent of the sorted letter gaps, low enough that word gaps among them seldom
  // reach it. Ten gaps give index 3, three give index 0; fewer than three leave it at 0.
  float p30 = 0;
  if (letter_gaps.size() >= 3) {
    sort_floats(letter_gaps);
    p30 = letter_gaps[3 * letter_gaps.size() / 10];
  }

  LineMetrics m;
  // Wider gaps part columns. At size 10 with p30 at 2, the larger of 8.5 and 10 is 10; the result
  // is held between 3 and 18.
  m.column_gap = fmin_(18.0f, fmax_(3.0f, fmax_(0.85f * size, 5.0f * p30)));

  std::vector<float> g;
  for (size_t i = 1; i < n; ++i) {
    float gap = gap_between(runs[begin + i - 1], runs[begin + i]);
    if (gap >= 0 && gap <= m.column_gap) g.push_back(gap);
  }
  sort_floats(g);
  const size_t count = g.size();

  bool found = false;
  float split = 0;
  // Looks for a jump in the sorted gaps that parts letter gaps from word gaps. The wide group must
  // be a strict minority, start at 0.12 of the size or more, begin with a step of 1.5 times, and
  // have a median at least twice that of the narrow group. For 0.5, 0.5, 0.6, 3.0 at size 10 only
  // k = 3 passes, and the split is the geometric mean, about 1.34. The 0.01 floors avoid dividing
  // by a zero gap.
  if (count >= 2) {
    for (size_t k = 1; k < count; ++k) {
      if (!(2 * (count - k) < count)) continue;
      if (!(g[k] >= 0.12f * size)) continue;
      if (!(g[k] / fmax_(g[k - 1], 0.01f) >= 1.5f)) continue;
      if (!(g[k + (count - k) / 2] / fmax_(g[k / 2], 0.01f) >= 2.0f)) continue;
      found = true;
      split = std::sqrt(g[k - 1] * g[k]);
      break;
    }
  }

  // True when the line is mostly short runs that carry their own spaces. "H ", "e ", "l ", "l ",
  // "o" has four short pairs out of four, all with a space at the seam. At least three short pairs
  // are needed, making up half of all pairs.
  bool spaced = false;
  if (n >= 2) {
    size_t S = 0, W = 0;
    for (size_t i = 1; i < n; ++i) {
      if (!short_text[i - 1] || !short_text[i]) continue;
      ++S;
      if (ends_with_ws(runs[begin + i - 1].text) || starts_with_ws(runs[begin + i].text)) ++W;
    }
    spaced = S >= 3 && 2 * W > S && 2 * S >= n - 1;
  }

  // Without a jump, three or more gaps are taken as all of one kind, and the threshold goes to 1.5
  // times the widest. With fewer gaps it rests on the size: at size 10 and p30 at 0 it is 1.8.
  if (found)
    m.word_gap = split;
  else if (count > 2)
    m.word_gap = 1.5f * g[count - 1];
  else
    m.word_gap = fmax_(fmax_(0.18f * size, 2.0f * p30), 1.5f);

  // The widest gap at which join_texts strips the spaces between single letters. It is generous
  // only for a spaced line; otherwise it stays near the measured letter gap, or at 0 when no split
  // was found.
  if (found)
    m.letter_gap = spaced ? split : fmin_(2.5f * p30, split);
  else
    m.letter_gap = spaced ? m.word_gap : 0.0f;
  return m;
}

namespace {

// Runs of one line that a piece of it may hold together: the same font at
// (nearly) the same size.
bool same_face(const RawTextRun& a, const RawTextRun& b) {
  // Colour is not compared, so a piece of several colours keeps that of its first run.
  return a.font_name == b.font_name && std::fabs(a.font_size - b.font_size) <= 0.5f;
}

// The merged runs of stage 3 and, for each, its pieces: the stretches of
// the line in one font and size, joined by the same rules.
struct JoinedLines {
  std::vector<RawTextRun> merged;
  // Parallel to `merged`: pieces[i] belongs to merged[i] and holds at least one piece, left to
  // right.
  std::vector<std::vector<RawTextRun>> pieces;
};

JoinedLines join_lines(std::vector<RawTextRun> runs, Typography typography) {
  // Stage 1: top of the page first, then left to right.
  std::stable_sort(runs.begin(), runs.end(), [](const RawTextRun& a, const RawTextRun& b) {
    if (a.baseline > b.baseline) return true;
    if (a.baseline < b.baseline) return false;
    return a.x < b.x;
  });

  // Stage 2: lines by baseline.
  struct LineBucket {
    std::vector<RawTextRun> runs;
    // Taken from the bucket's first run and never moved, so a line cannot drift. At size 12 the
    // baselines 100, 98 and 96 make two lines: 98 is within 3 of 100, but 96 is 4 away.
    float baseline;
    float font_size;
  };
  std::vector<LineBucket> buckets;
  for (auto& r : runs) {
    LineBucket* best = nullptr;
    float best_d = 0;
    for (auto& b : buckets) {
      float d = std::fabs(r.baseline - b.baseline);
      float t = stessa_riga(r.font_size, b.font_size);
      // Written as a negated >= so that a NaN baseline fails it and the run starts a bucket of its
      // own. Among the buckets in reach the nearest wins, and the earlier one on a tie.
      if (!(t >= d)) continue;
      if (!best || d < best_d) {
        best = &b;
        best_d = d;
      }
    }
    if (best) {
      best->runs.push_back(std::move(r));
    } else {
      float bl = r.baseline, fs = r.font_size;
      buckets.push_back(LineBucket{{}, bl, fs});
      buckets.back().runs.push_back(std::move(r));
    }
  }

  // Stage 3: joining within lines.
  JoinedLines out;
  std::vector<RawTextRun>& merged = out.merged;
  for (auto& bucket : buckets) {
    auto& line = bucket.runs;
    // Sorted again, because runs with slightly different baselines entered the bucket by height
    // rather than by x.
    std::stable_sort(line.begin(), line.end(), [](const RawTextRun& a, const RawTextRun& b) { return a.x < b.x; });
    const size_t n = line.size();
    // The whole line sets the column gap. Each stretch between column gaps is then measured alone,
    // so one column's letter spacing does not decide the word spaces of the next.
    const LineMetrics L = LineMetrics::of(line, 0, n);

    std::vector<LineMetrics> M(n);
    size_t seg_start = 0;
    for (size_t i = 1; i <= n; ++i) {
      // i == n closes the last stretch, which has no gap after it.
      if (i == n || gap_between(line[i - 1], line[i]) > L.column_gap) {
        LineMetrics sm = LineMetrics::of(line, seg_start, i);
        for (size_t k = seg_start; k < i; ++k) M[k] = sm;
        seg_start = i;
      }
    }
    // Worked out beforehand, since the loop below moves runs out of `line` and still needs to know
    // about the previous one.
    std::vector<bool> single(n);
    for (size_t i = 0; i < n; ++i) single[i] = trimmed_chars(line[i].text) < 2;

    // Where this line's runs begin in `merged`; without it the first run could join the end of the
    // line before.
    const size_t start = merged.size();
    for (size_t i = 0; i < n; ++i) {
      RawTextRun& cur = line[i];
      if (merged.size() > start) {
        RawTextRun& last = merged.back();
        float gap = cur.x - (last.x + last.width);
        // An overlap is accepted up to the narrower width, or 2 if that is less. With widths 40
        // and 6, a gap of -5 joins and one of -10 starts a new run.
        if (gap <= L.column_gap && gap >= -fmax_(fmin_(last.width, cur.width), 2.0f)) {
          bool spaced_pair = i > 0 && single[i - 1] && single[i];
          RawTextRun& piece = out.pieces.back().back();
          // Only the latest piece is compared, so a bold word inside regular text gives three
          // pieces. The gap is measured from the piece's own right edge, which may differ from
          // that of the whole run.
          if (same_face(piece, cur)) {
            piece.text = join_texts(piece.text, cur.text, cur.x - (piece.x + piece.width), spaced_pair, M[i], typography);
            unite(piece, cur);
          } else {
            // Copied, not moved: the whole run still needs `cur` below.
            out.pieces.back().push_back(cur);
          }
          last.text = join_texts(last.text, cur.text, gap, spaced_pair, M[i], typography);
          unite(last, cur);
          continue;
        }
      }
      // The piece takes its copy first, because the next line moves `cur` away.
      out.pieces.push_back({cur});
      merged.push_back(std::move(cur));
    }
  }
  return out;
}

// Moves the colour and font name out, so a piece can be turned into a line only once. Width,
// height and font size are raised to at least 4.
TextLine line_of(RawTextRun& piece) {
  return TextLine{normalize_recognized_text(piece.text), piece.x, piece.y, fmax_(piece.width, 4.0f),
                  fmax_(piece.height, 4.0f), fmax_(piece.font_size, 4.0f), std::move(piece.color),
                  std::move(piece.font_name)};
}

}  // namespace

std::vector<RawTextRun> join_text_lines(std::vector<RawTextRun> runs, Typography typography) {
  return join_lines(std::move(runs), typography).merged;
}

std::vector<TextBlock> merge_text_runs(std::vector<RawTextRun> runs) {
  JoinedLines joined = join_lines(std::move(runs), Typography::Ascii);
  std::vector<RawTextRun>& merged = joined.merged;

  // Stage 4: stacking lines into blocks. A stacked block's text is kept in
  // its recognised form: normalising "A \n B" equals normalising A and B on
  // their own (the clean-up never reaches across a line break), so the
  // growing text is not normalised again for every line.
  std::vector<RawTextRun> blocks;
  // Whether the text of the block at the same index is already normalised. It turns true when a
  // second line is stacked on.
  std::vector<bool> recognized;
  std::vector<std::vector<TextLine>> lines;
  for (size_t m = 0; m < merged.size(); ++m) {
    RawTextRun& r = merged[m];
    if (blocks.empty()) {
      blocks.push_back(std::move(r));
      recognized.push_back(false);
      lines.emplace_back();
      for (auto& piece : joined.pieces[m]) lines.back().push_back(line_of(piece));
      continue;
    }
    // Only the latest block is tried. In side-by-side columns the second column's line is level
    // with the first, so its top lies above that block's bottom and it opens a new block.
    RawTextRun& p = blocks.back();
    float s = fmax_(p.font_size, r.font_size);
    float r_top = r.y + r.height, p_top = p.y + p.height;
    // The space between the block's bottom and the line's top. At size 12 a line is stacked when
    // this is from -2 to 15, the left edges differ by at most 13.2, and the shared width is at
    // least a fifth of the narrower one.
    float v = p.y - r_top;
    float overlap = fmax_(fmin_(p.x + p.width, r.x + r.width) - fmax_(p.x, r.x), 0.0f);
    bool new_block = r_top > p_top || v < -2.0f || v > fmin_(24.0f, fmax_(2.0f, 1.25f * s)) ||
                     std::fabs(p.x - r.x) > fmin_(20.0f, fmax_(4.0f, 1.1f * s)) ||
                     overlap / fmax_(fmin_(p.width, r.width), 1.0f) < 0.2f;
    if (new_block) {
      blocks.push_back(std::move(r));
      recognized.push_back(false);
      lines.emplace_back();
      for (auto& piece : joined.pieces[m]) lines.back().push_back(line_of(piece));
      continue;
    }
    for (auto& piece : joined.pieces[m]) lines.back().push_back(line_of(piece));
    std::string a = recognized.back() ? std::move(p.text) : normalize_recognized_text(trim_end_ws(p.text));
    std::string b = normalize_recognized_text(trim_start_ws(r.text));
    // An empty side adds no line break, so blank lines leave no empty rows in the text.
    p.text = a.empty() ? std::move(b) : b.empty() ? std::move(a) : a + "\n" + b;
    recognized.back() = true;
    // Grows the block to the new line, so the next line is measured against the new bottom edge
    // and the largest font size so far.
    unite(p, r);
  }

  // Stage 5: the answer.
  std::vector<TextBlock> out;
  out.reserve(blocks.size());
  for (size_t i = 0; i < blocks.size(); ++i) {
    auto& b = blocks[i];
    // A block of a single line has not been normalised yet; a stacked one has.
    std::string text = recognized[i] ? std::move(b.text) : normalize_recognized_text(b.text);
    out.push_back(TextBlock{{std::move(text), b.x, b.y, fmax_(b.width, 4.0f), fmax_(b.height, 4.0f),
                             fmax_(b.font_size, 4.0f), std::move(b.color), std::move(b.font_name)},
                            std::move(b.bg_color), std::move(lines[i])});
  }
  return out;
}

}  // namespace kavro_desktop_lib::pdf::text
