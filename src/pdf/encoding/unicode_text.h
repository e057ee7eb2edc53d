// Unicode helpers of the text reading and search: UTF-8 <-> code points,
// the White_Space property, the word-character test, full lower-casing (ICU,
// not tailored to a language) and the two text normalisers of extracted runs.
#pragma once

#include <string>
#include <string_view>

#include "src/util/utf8_text.h"

namespace kavro_desktop_lib::pdf::text {

// UTF-8 of one code point / of a code-point string.
void append_utf8(std::string& out, char32_t c);
std::string u32_to_utf8(std::u32string_view s);
// The bytes read as UTF-8, every invalid sequence replaced by U+FFFD.
using util::valid_utf8;

// Unicode White_Space (tab to carriage return, space, U+0085, U+00A0,
// U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000).
bool is_white_space(char32_t c);
// Alphabetic, or general category Nd, Nl or No, or '_'.
bool is_word_char(char32_t c);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Removes White_Space at both ends / at the start / at the end.
std::string trim_ws(std::string_view s);
std::string trim_start_ws(std::string_view s);
std::string trim_end_ws(std::string_view s);
// True when nothing but White_Space (or nothing at all).
bool is_blank(std::string_view s);

// Unicode's full lower-case mapping of a whole text (special mappings and the
// final sigma included), not tailored to a language.
std::string to_lower_full(std::string_view s);
// The first code point of c's full lower-case mapping (c itself when it has
// none): one code point in, one out.
char32_t lower_first(char32_t c);

// What the clean-up does with typographic characters: the text editor
// writes its runs back with simple fonts and wants them in ASCII; an export
// keeps every character the page holds.
enum class Typography { Ascii, Kept };

// The clean-up of one extracted run: CR LF to LF; no-break, figure and
// narrow no-break spaces to spaces; with Typography::Ascii, typographic
// quotes and dashes to ASCII and the fi/fl ligatures spelled out; every run
// of White_Space within a line made one space (nothing trimmed, line breaks
// kept); no space before , . ; : ! ? or ).
std::string normalize_run_text(std::string_view s, Typography typography = Typography::Ascii);
// normalize_run_text, then trailing White_Space removed from every line and
// White_Space removed at both ends of the whole text.
std::string normalize_recognized_text(std::string_view s, Typography typography = Typography::Ascii);

}  // namespace kavro_desktop_lib::pdf::text
