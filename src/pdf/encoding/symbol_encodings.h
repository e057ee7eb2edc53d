// The built-in encodings of the two standard symbolic fonts, Symbol and
// ZapfDingbats: which character each code draws when a font of either names
// no /Encoding (their glyph names, alpha or a20, read as characters). Codes
// whose glyphs have no character of their own (the pieces of tall brackets
// and integrals) are left out.
#pragma once

#include <map>
#include <string_view>

namespace kavro_desktop_lib::pdf::text {

// code -> character of the font named `base_font` ("Symbol",
// "ZapfDingbats"); nothing for any other name.
const std::map<unsigned char, char32_t>* builtin_symbol_encoding(std::string_view base_font);

}  // namespace kavro_desktop_lib::pdf::text
