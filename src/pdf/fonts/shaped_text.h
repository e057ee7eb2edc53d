// New text in any script, as every feature that draws text the user typed
// draws it (watermarks, text edits, typed signatures, flattened free text):
// each character gets a face that has it (the family's own first, then the
// system's fonts by coverage through fontconfig), each run of one face,
// script and direction is shaped with HarfBuzz, and right-to-left runs are
// laid out in visual order (FriBidi's levels). The glyphs are written in
// Type 0 fonts embedding a subset of each face, whose /ToUnicode gives each
// cluster's characters (a cluster of several glyphs also gets them as its
// /ActualText). Readers take glyphs left to right as drawn and turn
// right-to-left runs back into logical order themselves, so they search and
// copy what was typed. A mark HarfBuzz lifts off the baseline (an Arabic
// vowel sign over a tall letter) is drawn from the baseline by a glyph the
// subset gains, which draws it lifted (lifted_glyphs.h): readers take a
// glyph drawn off the baseline for text apart from its line.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include "src/pdf/content/content_stream.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::shaped_text {

// One stretch of glyphs drawn by one font.
struct Piece {
  size_t font = 0;        // index in Line::fonts
  QPDFObjectHandle show;  // the TJ array: codes and adjustments (thousandths of an em)
  int span = -1;          // the cluster of several glyphs it is part of (Line::spans), or -1
};

struct Line {
  std::vector<QPDFObjectHandle> fonts;  // indirect Type 0 font dictionaries
  std::vector<Piece> pieces;            // left to right as drawn
  double advance = 0;                   // the line's width, in ems
  // The characters of each cluster drawn by several glyphs (a vowel sign
  // around its consonant): written as the /ActualText of its glyphs, which
  // a /ToUnicode cannot share out.
  std::vector<std::string> spans;
  std::u32string missing;               // characters no face on this machine draws
  std::string text;                     // the logical text (UTF-8)
};

// A paragraph's direction: its first strong character's (left to right
// without one), or the one given. The lines a paragraph is broken into keep
// the paragraph's direction, whatever letter each line starts with.
enum class Direction { FromText, LeftToRight, RightToLeft };

// The direction `utf8`'s first strong character gives it (LeftToRight when
// it has none).
Direction paragraph_direction(const std::string& utf8);

// A stretch of a line in one direction, as indices into its characters.
struct DirectedRun {
  size_t start = 0, end = 0;
  bool rtl = false;
};
// Whether `utf8` holds a right-to-left letter (Hebrew, Arabic...): text
// that only a writer ordering it as the bidi algorithm says draws right.
bool has_right_to_left(const std::string& utf8);

// The stretches of `line` (a paragraph in direction `paragraph`) in the
// order they are drawn, left to right: a writer that draws a line in
// pieces of its own draws them in this order, each in its direction, so
// right-to-left words keep their visual order.
std::vector<DirectedRun> visual_runs(const std::u32string& line, Direction paragraph = Direction::FromText);

// Shapes lines into one document; the fonts it writes are shared by all the
// lines it shapes and complete once finish() is called.
class Shaper {
 public:
  // `family` names the face tried first (watermark_font.h's families and
  // the standard fonts' look-alikes); unknown names start at Liberation Sans.
  Shaper(QPDF& doc, std::string_view family);
  ~Shaper();
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  // One line (line breaks count as spaces) of a paragraph in direction
  // `paragraph`.
  Line shape(const std::string& utf8, Direction paragraph = Direction::FromText);
  // The width `utf8` would be drawn at, in ems, drawing nothing: for
  // breaking lines.
  double advance(const std::string& utf8);
  // Writes the fonts' widths, maps and subsets. Call once, after the last
  // shape().
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The characters of `utf8` no face on this machine draws (after the
// family's face, fontconfig's choice by coverage), for warning before
// anything is written.
std::u32string missing_characters(std::string_view family, const std::string& utf8);

// Whether `c` goes with the character before it (a mark, a joiner, a
// variation selector): a line break never parts them.
bool joins_previous(char32_t c);

// A text a writer is about to draw, with the family its faces start at.
struct NewText {
  std::string family;
  std::string utf8;
};
// For a writer asked to check before it writes: the refusal that names, as
// U+XXXX, every character of `texts` no face on this machine draws (kind
// "pdf", code "missing_characters"), so the page can ask whether to draw
// them as missing glyphs; ok when each has a face.
Status check_characters(const std::vector<NewText>& texts);

// The operations that draw `line` at `size` inside BT ... ET from the
// current text position, its fonts named `names` (one per Line::fonts) in
// the resources: Tf and TJ operations (a cluster of several glyphs in an
// /ActualText span), leaving the text position at the line's end.
annotations::Operations line_operations(const Line& line, const std::vector<std::string>& names, double size);

}  // namespace kavro_desktop_lib::pdf::shaped_text
