// The font a text watermark is drawn with: a standard PDF font by name, a
// TrueType face embedded whole from the system's font files (with /Widths
// read from the face, so viewers space the glyphs as the face does), or
// Helvetica. Every font reads its one-byte codes as WinAnsiEncoding; text
// that code page cannot carry is shaped (shaped_text.h), the family's face
// first.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include <qpdf/QPDF.hh>

namespace kavro_desktop_lib::pdf::annotations {

// Where the TrueType faces live: Debian's /usr/share/fonts/truetype. Only
// code can move it (tests point it at a folder of their own): nothing in the
// environment changes what the application embeds.
std::string watermark_font_dir();
// Tests only: faces are read from `dir` instead; nothing restores the
// default folder.
void set_watermark_font_dir_for_tests(std::optional<std::string> dir);

// The face file of a TrueType family ("Arial-Bold" -> liberation2/...), as a
// path inside watermark_font_dir(); nothing for any other family.
std::optional<std::string> watermark_font_file(std::string_view family);

// Advance widths (thousandths of an em) of WinAnsi codes 32..255, read from
// the face's cmap and hmtx; nothing when the data is not a usable TrueType.
std::optional<std::array<int, 224>> truetype_winansi_widths(std::string_view ttf);

// Add the family's font objects to `doc`; answers the font dictionary's id.
// Never fails: an unknown family or an unreadable face gives Helvetica.
QPDFObjGen watermark_font(QPDF& doc, std::string_view family);

// The TrueType face that draws the family: its own face for the TrueType
// families, the Liberation face of the same look and widths for the
// standard Helvetica, Times and Courier faces; a path inside
// watermark_font_dir(), nothing for any other family.
std::optional<std::string> truetype_face_file(std::string_view family);

// The face that draws the family's text that WinAnsiEncoding cannot carry:
// truetype_face_file, or Liberation Sans (Helvetica's look) for any other family.
std::string watermark_unicode_face_file(std::string_view family);

}  // namespace kavro_desktop_lib::pdf::annotations
