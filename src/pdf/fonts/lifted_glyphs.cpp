/*
 * Adds glyphs to a TrueType program that each redraw an existing glyph at an offset. The tables
 * are copied out through HarfBuzz and checked first, because the later edits write at fixed
 * positions and rely on those sizes. Glyph records, offsets and metrics then grow in step, one
 * entry per glyph number, and head, maxp and hhea are patched to match. Last, a face builder joins
 * the edited tables with the untouched ones. When a check fails the result is empty, and the
 * caller in shaped_text.cpp keeps its subset without the lifts.
 */
#include "src/pdf/fonts/lifted_glyphs.h"

#include <hb.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace kavro_desktop_lib::pdf::lifted_glyphs {

namespace {

template <typename T, void (*Destroy)(T*)>
struct Deleter {
  void operator()(T* p) const { Destroy(p); }
};
using Blob = std::unique_ptr<hb_blob_t, Deleter<hb_blob_t, hb_blob_destroy>>;
using Face = std::unique_ptr<hb_face_t, Deleter<hb_face_t, hb_face_destroy>>;

// Big-endian fields of the font's tables (0 past the end).
unsigned u16(const std::string& t, size_t at) {
  // The uint8_t casts stop a signed char from spreading its sign bit: bytes 01 F4 read as 500.
  return at + 2 <= t.size() ? unsigned(uint8_t(t[at])) << 8 | uint8_t(t[at + 1]) : 0;
}
int s16(const std::string& t, size_t at) { return int16_t(uint16_t(u16(t, at))); }
uint32_t u32(const std::string& t, size_t at) { return uint32_t(u16(t, at)) << 16 | u16(t, at + 2); }
void put16(std::string& t, size_t at, unsigned v) {
  t[at] = char((v >> 8) & 0xFF);
  t[at + 1] = char(v & 0xFF);
}
void append16(std::string& t, unsigned v) {
  t += char((v >> 8) & 0xFF);
  t += char(v & 0xFF);
}
void append32(std::string& t, uint32_t v) {
  append16(t, v >> 16);
  append16(t, v & 0xFFFF);
}

// Returns a copy, so the caller may edit it. A missing table comes back empty and then fails the
// size checks.
std::string table(hb_face_t* face, hb_tag_t tag) {
  Blob b(hb_face_reference_table(face, tag));
  unsigned n = 0;
  const char* d = hb_blob_get_data(b.get(), &n);
  return d ? std::string(d, n) : std::string();
}

constexpr hb_tag_t kHead = HB_TAG('h', 'e', 'a', 'd'), kMaxp = HB_TAG('m', 'a', 'x', 'p'),
                   kHhea = HB_TAG('h', 'h', 'e', 'a'), kHmtx = HB_TAG('h', 'm', 't', 'x'),
                   kLoca = HB_TAG('l', 'o', 'c', 'a'), kGlyf = HB_TAG('g', 'l', 'y', 'f'),
                   kPost = HB_TAG('p', 'o', 's', 't');

}  // namespace

std::string add_lifted_glyphs(const std::string& font, unsigned first, const std::vector<Lift>& lifts) {
  if (lifts.empty()) return font;
  // The glyph count is a 16-bit field in maxp, and the new count is `first` plus the number of
  // lifts.
  if (size_t(first) + lifts.size() > 65535) return {};
  Blob blob(hb_blob_create(font.data(), unsigned(font.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr));
  Face face(hb_face_create(blob.get(), 0));
  std::string head = table(face.get(), kHead), maxp = table(face.get(), kMaxp), hhea = table(face.get(), kHhea);
  std::string hmtx = table(face.get(), kHmtx), loca = table(face.get(), kLoca), glyf = table(face.get(), kGlyf);
  std::string post = table(face.get(), kPost);
  if (head.size() < 54 || maxp.size() < 6 || hhea.size() < 36 || glyf.empty()) return {};
  const unsigned glyphs = u16(maxp, 4), metrics = u16(hhea, 34);
  // With zero metrics, `metrics - 1` below would wrap; with more metrics than glyphs, `glyphs -
  // metrics` would. A `first` below the count would renumber existing glyphs.
  if (glyphs == 0 || first < glyphs || metrics == 0 || metrics > glyphs) return {};
  // Full metrics take four bytes, the bearings after them two: 10 glyphs with 4 metrics need 16 +
  // 12 = 28 bytes.
  if (hmtx.size() < size_t(metrics) * 4 + size_t(glyphs - metrics) * 2) return {};

  // Where each glyph's record starts, and the end of the last.
  const bool long_loca = s16(head, 50) == 1;
  if (loca.size() < size_t(glyphs + 1) * (long_loca ? 4 : 2)) return {};
  std::vector<uint32_t> offsets;
  // The short form stores half the offset, so an entry of 150 means byte 300. There is one entry
  // more than there are glyphs.
  for (unsigned g = 0; g <= glyphs; ++g) offsets.push_back(long_loca ? u32(loca, size_t(g) * 4) : 2 * u16(loca, size_t(g) * 2));
  // Record lengths are unsigned differences of neighbouring offsets, so a decrease would wrap to a
  // huge length.
  for (unsigned g = 0; g < glyphs; ++g)
    if (offsets[g] > offsets[g + 1]) return {};
  if (offsets.back() > glyf.size()) return {};
  glyf.resize(offsets.back());

  // Glyphs past the last full metric share its advance: with 4 metrics, glyph 9 uses glyph 3's, at
  // byte 12.
  auto advance_of = [&](unsigned g) { return u16(hmtx, 4 * size_t(std::min(g, metrics - 1))); };
  auto lsb_of = [&](unsigned g) {
    return g < metrics ? s16(hmtx, 4 * size_t(g) + 2) : s16(hmtx, 4 * size_t(metrics) + 2 * size_t(g - metrics));
  };
  // Every glyph gets its own metrics: the new ones follow.
  std::string metrics_out;
  for (unsigned g = 0; g < glyphs; ++g) {
    append16(metrics_out, advance_of(g));
    append16(metrics_out, unsigned(lsb_of(g)) & 0xFFFF);
  }
  // Records start on four-byte boundaries: the last glyph's takes the padding.
  while (glyf.size() % 4) glyf += '\0';
  offsets.back() = uint32_t(glyf.size());
  // A repeated offset makes an empty glyph. With 100 glyphs, `first` at 102 and one lift, glyphs
  // 100 and 101 are empty and the total is 103.
  for (unsigned g = glyphs; g < first; ++g) {
    offsets.push_back(uint32_t(glyf.size()));
    append32(metrics_out, 0);
  }
  for (const Lift& l : lifts) {
    // The drawn glyph's box, moved with it (an empty glyph has none).
    int box[4] = {0, 0, 0, 0};
    // A record opens with a contour count and four box fields, 10 bytes together; the box starts
    // at byte 2.
    if (l.glyph < glyphs && offsets[l.glyph + 1] - offsets[l.glyph] >= 10)
      for (int k = 0; k < 4; ++k) box[k] = s16(glyf, offsets[l.glyph] + 2 + 2 * size_t(k));
    std::string rec;
    append16(rec, 0xFFFF);  // a composite
    // The mask keeps negative sums in two's complement: -20 moved by -30 is -50, stored as 0xFFCE.
    append16(rec, unsigned(box[0] + l.dx) & 0xFFFF);
    append16(rec, unsigned(box[1] + l.dy) & 0xFFFF);
    append16(rec, unsigned(box[2] + l.dx) & 0xFFFF);
    append16(rec, unsigned(box[3] + l.dy) & 0xFFFF);
    // Without the first flag the offsets would be single bytes; without the second they would be
    // point numbers. No flag announces another component, so the record ends after this one.
    append16(rec, 0x0001 | 0x0002);  // word arguments, an x and y offset
    append16(rec, l.glyph);
    append16(rec, unsigned(l.dx) & 0xFFFF);
    append16(rec, unsigned(l.dy) & 0xFFFF);
    while (rec.size() % 4) rec += '\0';
    glyf += rec;
    offsets.push_back(uint32_t(glyf.size()));
    append16(metrics_out, advance_of(l.glyph));
    append16(metrics_out, unsigned(box[0] + l.dx) & 0xFFFF);
  }
  const unsigned total = unsigned(offsets.size() - 1);

  std::string loca_out;
  for (uint32_t o : offsets) append32(loca_out, o);
  // The offsets were just written in the long form, whichever form the font came with.
  put16(head, 50, 1);
  put16(head, 8, 0), put16(head, 10, 0);  // checkSumAdjustment, no longer known
  put16(maxp, 4, total);
  // The short maxp has no component limits. Depth grows by one because a lifted glyph may itself
  // be a composite.
  if (maxp.size() >= 32) {
    put16(maxp, 28, std::max(1u, u16(maxp, 28)));
    put16(maxp, 30, u16(maxp, 30) + 1);
  }
  // Each glyph now has a full four-byte metric, so no tail of bare bearings remains.
  put16(hhea, 34, total);
  // Glyph names would no longer match the count: none kept.
  if (post.size() >= 32 && u32(post, 0) == 0x00020000) {
    // Version 3 is the 32-byte header alone, without names.
    post.resize(32);
    put16(post, 0, 3), put16(post, 2, 0);
  }

  Face builder(hb_face_builder_create());
  auto add = [&](hb_tag_t tag, const std::string& bytes) {
    // HarfBuzz must copy here: the string passed for an untouched table is a temporary, gone
    // before the builder writes the font.
    Blob b(hb_blob_create(bytes.data(), unsigned(bytes.size()), HB_MEMORY_MODE_DUPLICATE, nullptr, nullptr));
    hb_face_builder_add_table(builder.get(), tag, b.get());
  };
  hb_tag_t tags[64];
  unsigned count = 64;
  hb_face_get_table_tags(face.get(), 0, &count, tags);
  for (unsigned i = 0; i < count; ++i) {
    const hb_tag_t tag = tags[i];
    if (tag == kHead) add(tag, head);
    else if (tag == kMaxp) add(tag, maxp);
    else if (tag == kHhea) add(tag, hhea);
    else if (tag == kHmtx) add(tag, metrics_out);
    else if (tag == kLoca) add(tag, loca_out);
    else if (tag == kGlyf) add(tag, glyf);
    else if (tag == kPost) add(tag, post);
    // Tables counted per glyph, or whose glyph data would no longer match.
    else if (tag == HB_TAG('h', 'd', 'm', 'x') || tag == HB_TAG('L', 'T', 'S', 'H') || tag == HB_TAG('V', 'D', 'M', 'X') ||
             tag == HB_TAG('g', 'v', 'a', 'r') || tag == HB_TAG('v', 'h', 'e', 'a') || tag == HB_TAG('v', 'm', 't', 'x') ||
             tag == HB_TAG('D', 'S', 'I', 'G') || tag == HB_TAG('H', 'V', 'A', 'R') || tag == HB_TAG('V', 'V', 'A', 'R'))
      continue;
    else add(tag, table(face.get(), tag));
  }
  Blob out(hb_face_reference_blob(builder.get()));
  unsigned n = 0;
  const char* bytes = hb_blob_get_data(out.get(), &n);
  return bytes ? std::string(bytes, n) : std::string();
}

}  // namespace kavro_desktop_lib::pdf::lifted_glyphs
