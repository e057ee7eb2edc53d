/*
 * Maps Unicode characters to Windows-1252 bytes and decodes the UTF-8 they come from. The three
 * text functions decode with utf8_to_u32 and put each character to winansi_byte; where it has no
 * byte, winansi_carries answers false and the two encoders write "?". A broken byte decodes to
 * U+FFFD, which has no Windows-1252 byte, so it is treated the same way.
 */
#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

// Windows-1252 bytes 0x80..0x9F; 0 marks the five unassigned codes.
constexpr char32_t kRow80[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

}  // namespace

std::u32string utf8_to_u32(std::string_view s) {
  std::u32string out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // 0 marks a byte that cannot start a sequence, such as a lone continuation byte.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = s[i + k];
      if ((cc >> 6) != 0x2) ok = false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Only the lead byte is given up, so good text after it survives: E2 41 42 reads as U+FFFD,
      // "A", "B".
      ++i;
      continue;
    }
    out.push_back(cp);
    i += n;
  }
  return out;
}

std::optional<unsigned char> winansi_byte(char32_t c) {
  // In these ranges the byte equals the code point. U+0080 to U+009F are left to the table, which
  // holds none of them, so they get no byte.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<unsigned char>(c);
  for (int i = 0; i < 32; ++i)
    if (kRow80[i] != 0 && kRow80[i] == c) return static_cast<unsigned char>(0x80 + i);
  return std::nullopt;
}

bool winansi_carries(std::string_view utf8) {
  for (char32_t c : utf8_to_u32(utf8))
    if (!winansi_byte(c)) return false;
  return true;
}

std::string to_winansi(std::string_view utf8) {
  std::string out;
  for (char32_t c : utf8_to_u32(utf8)) {
    auto b = winansi_byte(c);
    out += b ? static_cast<char>(*b) : '?';
  }
  return out;
}

std::string encode_pdf_literal_winansi(std::string_view utf8) {
  std::string out;
  for (char32_t c : utf8_to_u32(utf8)) {
    // Here `continue` moves on to the next character, past the byte lookup below. A raw carriage
    // return in a literal string would be read as a line feed, and an unescaped parenthesis could
    // end the string early, so both are escaped.
    switch (c) {
      case 0x08: out += "\\b"; continue;
      case 0x09: out += "\\t"; continue;
      case 0x0A: out += "\\n"; continue;
      case 0x0C: out += "\\f"; continue;
      case 0x0D: out += "\\r"; continue;
      case '(': out += "\\("; continue;
      case ')': out += "\\)"; continue;
      case '\\': out += "\\\\"; continue;
      default: break;
    }
    auto b = winansi_byte(c);
    out += b ? static_cast<char>(*b) : '?';
  }
  return out;
}

}  // namespace kavro_desktop_lib::pdf::text
