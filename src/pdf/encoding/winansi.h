// Windows-1252 (WinAnsiEncoding) for text that the system writes with a font
// it adds: one byte per character, "?" where the code page has none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kavro_desktop_lib::pdf::text {

// The Windows-1252 byte of a Unicode scalar value, or nothing.
std::optional<unsigned char> winansi_byte(char32_t c);

// True when every character of the UTF-8 text has a Windows-1252 byte.
bool winansi_carries(std::string_view utf8);

// UTF-8 text -> Windows-1252 bytes ("?" for unmapped), no escapes.
std::string to_winansi(std::string_view utf8);

// The body of a PDF literal string (no parentheses): Windows-1252 bytes with
// \b \t \n \f \r and backslash/parenthesis escapes. Never fails.
std::string encode_pdf_literal_winansi(std::string_view utf8);

// Decode UTF-8 into scalar values; invalid sequences become U+FFFD.
std::u32string utf8_to_u32(std::string_view utf8);

}  // namespace kavro_desktop_lib::pdf::text
