// Glyph widths of a page's fonts, read from the font dictionaries, so that
// content rewrites (text removal, redaction) know how far each shown string
// advances. Nothing here fails: a font whose widths cannot be read has no
// entry, and callers then use their own estimate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "src/pdf/content/content_stream.h"

namespace kavro_desktop_lib::pdf::annotations {

// Widths of a simple font (every /Subtype but /Type0): one byte is one glyph.
struct LarghezzeSemplici {
  int64_t first_code = 0;      // /FirstChar
  std::vector<float> widths;   // /Widths, in order
  float missing_width = 500;   // /FontDescriptor /MissingWidth
};

// Widths of a /Type0 font: two-byte big-endian codes (a last odd byte is a
// one-byte code), widths from the descendant's /DW and /W.
struct LarghezzeCid {
  float default_width = 1000;
  std::unordered_map<uint32_t, float> widths;
};

// The width table of one font, in thousandths of a text-space unit (the unit
// of /Widths and /W).
struct LarghezzeFont {
  using Semplice = LarghezzeSemplici;
  using Cid = LarghezzeCid;

  std::variant<Semplice, Cid> forma;
  // Text-space units per width unit: 0.001, except for Type3 fonts, whose
  // widths are in glyph space scaled by /FontMatrix.
  double scale = 0.001;
  // How far glyphs reach above and below the baseline, as shares of the
  // font size: /Ascent and /Descent of the font descriptor, or the metrics
  // of a standard font named without one; 0.95 and -0.25 when the font
  // tells neither (or tells nonsense).
  float ascent = 0.95f, descent = -0.25f;

  // The widths of `font` (a font dictionary); nothing when the font has no
  // usable widths (a Type0 font without a descendant dictionary, a simple
  // font without a non-empty /Widths). A standard Type1 font of the
  // Helvetica, Times or Courier families named without /Widths gets the
  // widths of its metric-compatible face, by WinAnsi code from 32 on.
  static std::optional<LarghezzeFont> dal_dizionario(QPDF& pdf, QPDFObjectHandle font);

  bool is_cid() const { return std::holds_alternative<Cid>(forma); }
  // Width of one byte of a simple font / one code of a CID font.
  float width_of(uint32_t code) const;
  // Split shown bytes into glyph codes: one per byte, or two-byte codes for
  // a CID font.
  std::vector<uint32_t> codes_of(std::string_view bytes) const;
};

// The fonts of one page (or of one form's resources): font resource name (as
// used by Tf, without the slash) -> its widths.
struct FontiPagina {
  std::unordered_map<std::string, LarghezzeFont> fonts;

  // The fonts under /Font of the page's /Resources and of the resource
  // dictionaries it inherits, each name from the nearest level that has it.
  // An unreadable page gives an empty map.
  static FontiPagina della_pagina(QPDF& pdf, QPDFObjGen page_id);
  // The fonts of one resource dictionary (a form XObject's /Resources).
  static FontiPagina dalle_risorse(QPDF& pdf, QPDFObjectHandle resources);

  const LarghezzeFont* find(std::string_view name) const {
    auto it = fonts.find(std::string(name));
    return it == fonts.end() ? nullptr : &it->second;
  }
};

}  // namespace kavro_desktop_lib::pdf::annotations
