/*
 * Parses the tables of a TrueType file in place, copying nothing. Metrics::read locates the tables
 * and picks one cmap subtable, keeping only offsets and two counts. glyph() and advance() then go
 * back to the caller's bytes through those offsets on each call, with glyph() feeding its result
 * to advance().
 */
#include "src/pdf/fonts/truetype_metrics.h"

#include <cmath>
#include <utility>

namespace kavro_desktop_lib::pdf::truetype {

namespace {

// Big-endian reads that answer 0 past the end, so a damaged face yields
// nonsense at worst, never a read out of bounds.
struct Reader {
  std::string_view d;
  uint32_t u8(size_t at) const { return at < d.size() ? static_cast<unsigned char>(d[at]) : 0; }
  uint32_t u16(size_t at) const { return u8(at) << 8 | u8(at + 1); }
  uint32_t u32(size_t at) const { return u16(at) << 16 | u16(at + 2); }
};

std::optional<std::pair<size_t, size_t>> find_table(const Reader& r, std::string_view tag) {
  const uint32_t n = r.u16(4);
  for (uint32_t i = 0; i < n; ++i) {
    size_t rec = 12 + 16 * static_cast<size_t>(i);
    if (rec + 16 > r.d.size()) break;
    if (r.d.substr(rec, 4) == tag) {
      size_t off = r.u32(rec + 8), len = r.u32(rec + 12);
      // Subtracting after the first test keeps a huge length from wrapping, which off + len could
      // do on a 32-bit size_t.
      if (off > r.d.size() || len > r.d.size() - off) return std::nullopt;
      return std::make_pair(off, len);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<Metrics> Metrics::read(std::string_view ttf) {
  Reader r{ttf};
  auto head = find_table(r, "head"), hhea = find_table(r, "hhea"), hmtx = find_table(r, "hmtx"),
       cmap = find_table(r, "cmap");
  if (!head || !hhea || !hmtx || !cmap) return std::nullopt;
  Metrics m;
  m.ttf_ = ttf;
  m.upem_ = r.u16(head->first + 18);
  m.metrics_ = r.u16(hhea->first + 34);
  m.hmtx_ = hmtx->first;
  // advance() divides by upem_ and computes metrics_ - 1, so neither may be zero.
  if (m.upem_ == 0 || m.metrics_ == 0) return std::nullopt;
  // Prefer the Windows Unicode subtables, then the Unicode platform's.
  int best = 0;
  const uint32_t nsub = r.u16(cmap->first + 2);
  for (uint32_t i = 0; i < nsub; ++i) {
    size_t rec = cmap->first + 4 + 8 * static_cast<size_t>(i);
    uint32_t platform = r.u16(rec), encoding = r.u16(rec + 2);
    size_t at = cmap->first + r.u32(rec + 4);
    uint32_t format = r.u16(at);
    if (format != 4 && format != 12) continue;
    // Any other platform scores 0 and can never beat best; on a tie the earlier subtable stays.
    int score = platform == 3 && encoding == 10 ? 4 : platform == 3 && encoding == 1 ? 3 : platform == 0 ? 2 : 0;
    if (score > best) best = score, m.cmap_ = at;
  }
  if (best == 0) return std::nullopt;
  return m;
}

uint32_t Metrics::glyph(char32_t ch) const {
  Reader r{ttf_};
  const size_t sub = cmap_;
  const uint32_t format = r.u16(sub);
  if (format == 4) {
    const uint32_t seg2 = r.u16(sub + 6);
    const size_t ends = sub + 14, starts = ends + seg2 + 2, deltas = starts + seg2, ranges = deltas + seg2;
    for (uint32_t i = 0; i < seg2; i += 2) {
      // Segments are sorted by end code, so the first one ending at or after ch is the only
      // candidate; starting beyond ch means a gap.
      if (ch > r.u16(ends + i)) continue;
      const uint32_t start = r.u16(starts + i);
      if (ch < start) return 0;
      const uint32_t delta = r.u16(deltas + i), range = r.u16(ranges + i);
      // The sum wraps at 16 bits: 0x41 with delta 0xFFE3 gives 0x10024, hence glyph 0x24.
      if (range == 0) return (ch + delta) & 0xFFFF;
      // The range offset counts bytes from its own position in the table, not from the subtable's
      // start.
      const uint32_t g = r.u16(ranges + i + range + 2 * (ch - start));
      return g == 0 ? 0 : (g + delta) & 0xFFFF;
    }
    return 0;
  }
  if (format == 12) {
    const uint32_t groups = r.u32(sub + 12);
    // The size test ends the loop early when a damaged group count runs past the data.
    for (uint32_t i = 0; i < groups && sub + 16 + 12ull * i < r.d.size(); ++i) {
      size_t g = sub + 16 + 12 * static_cast<size_t>(i);
      uint32_t lo = r.u32(g), hi = r.u32(g + 4);
      if (ch >= lo && ch <= hi) return r.u32(g + 8) + (ch - lo);
    }
  }
  return 0;
}

int Metrics::advance(uint32_t glyph) const {
  Reader r{ttf_};
  // Glyphs beyond the last full record share its advance, as in monospaced faces.
  const uint32_t i = glyph < metrics_ ? glyph : metrics_ - 1;
  return static_cast<int>(std::lround(r.u16(hmtx_ + 4 * static_cast<size_t>(i)) * 1000.0 / upem_));
}

}  // namespace kavro_desktop_lib::pdf::truetype
