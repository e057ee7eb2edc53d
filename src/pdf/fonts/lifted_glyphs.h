// Glyphs drawn off the baseline without moving the text: a TrueType
// program gains composite glyphs, each of which draws one of its glyphs
// lifted (an Arabic vowel mark placed over a tall letter). Shown at the
// text position like any glyph, they keep readers from taking the mark for
// text apart from its line, as a rise would make them.
#pragma once

#include <string>
#include <vector>

namespace kavro_desktop_lib::pdf::lifted_glyphs {

struct Lift {
  unsigned glyph = 0;  // the glyph drawn
  int dx = 0;          // how far right, in font units
  int dy = 0;          // how far up, in font units (down when negative)
};

// `font` (TrueType outlines, glyf) with glyphs `first`, `first` + 1, ...
// drawing `lifts` in order (glyphs from the program's end up to `first` are
// empty); empty when the program cannot be read or the numbers pass 65535.
std::string add_lifted_glyphs(const std::string& font, unsigned first, const std::vector<Lift>& lifts);

}  // namespace kavro_desktop_lib::pdf::lifted_glyphs
