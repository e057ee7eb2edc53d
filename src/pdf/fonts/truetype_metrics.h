// What the system needs to know of a TrueType face it embeds: which glyph
// draws a character (the face's Unicode cmap, format 4 or 12) and how far
// each glyph advances (hmtx), read straight from the font file's tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kavro_desktop_lib::pdf::truetype {

class Metrics {
 public:
  // Nothing when the data lacks a usable head, hhea, hmtx or Unicode cmap.
  // The face's bytes must outlive the Metrics.
  static std::optional<Metrics> read(std::string_view ttf);

  // The glyph of a character; 0 (the missing glyph) when the face has none.
  uint32_t glyph(char32_t c) const;
  // A glyph's advance in thousandths of an em.
  int advance(uint32_t glyph) const;

 private:
  std::string_view ttf_;
  size_t cmap_ = 0, hmtx_ = 0;
  uint32_t upem_ = 0, metrics_ = 0;
};

}  // namespace kavro_desktop_lib::pdf::truetype
