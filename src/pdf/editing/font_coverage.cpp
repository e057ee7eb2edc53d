/*
 * Works out which characters a PDF font can show and which code bytes select each of them.
 * FontCoverage::of first reads /ToUnicode through tokenize and parse_to_unicode, then for some
 * simple fonts fills the gaps from the encoding, where an entry already present wins. It drops
 * codes of the wrong length or without a positive width and turns the code-to-character map round,
 * so that code_of is a plain lookup. Codes are raw byte strings throughout: one byte for a simple
 * font, two for a /Type0 font. A font that cannot be judged, or that makes qpdf throw, ends with
 * no coverage.
 */
#include "src/pdf/editing/font_coverage.h"

#include <cctype>
#include <cstring>
#include <exception>
#include <vector>

#include "src/pdf/encoding/glyph_names.h"
#include "src/pdf/encoding/symbol_encodings.h"
#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::text {

namespace {

using OH = QPDFObjectHandle;

// A CMap token: a hex string (decoded), an array bracket or a word.
struct Token {
  enum Kind { Hex, Open, Close, Word } kind;
  std::string value;
};

// Splits CMap text into the few tokens the mappings need. The double brackets are tested before
// the single ones, or a dictionary would be read as a hex string.
std::vector<Token> tokenize(std::string_view s) {
  std::vector<Token> out;
  size_t i = 0;
  auto hexval = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (std::tolower(c) - 'a' + 10); };
  while (i < s.size()) {
    char c = s[i];
    if (c == '%') {
      while (i < s.size() && s[i] != '\n' && s[i] != '\r') ++i;
    } else if (c == '<' && i + 1 < s.size() && s[i + 1] == '<') {
      i += 2;  // dictionary brackets carry no mapping
    } else if (c == '>' && i + 1 < s.size() && s[i + 1] == '>') {
      i += 2;
    } else if (c == '<') {
      std::string digits;
      for (++i; i < s.size() && s[i] != '>'; ++i)
        if (std::isxdigit(static_cast<unsigned char>(s[i]))) digits += s[i];
      // Steps over the closing bracket; for an unterminated string it passes the end, which the
      // outer loop's bound allows.
      ++i;
      // An odd last digit counts as the high half of its byte, so <415> gives the bytes 41 50.
      if (digits.size() % 2) digits += '0';
      std::string bytes;
      for (size_t k = 0; k < digits.size(); k += 2)
        bytes += static_cast<char>(hexval(digits[k]) * 16 + hexval(digits[k + 1]));
      out.push_back({Token::Hex, bytes});
    } else if (c == '[') {
      out.push_back({Token::Open, {}});
      ++i;
    } else if (c == ']') {
      out.push_back({Token::Close, {}});
      ++i;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else {
      std::string w;
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && !std::strchr("<>[]%", s[i])) w += s[i++];
      // A stray '>' or a NUL byte (strchr matches its own terminator) yields an empty word;
      // without this step the loop would never advance.
      if (w.empty()) ++i;
      else out.push_back({Token::Word, w});
    }
  }
  return out;
}

// One character of UTF-16BE bytes, or nothing for none or several.
std::optional<char32_t> single_char(const std::string& be) {
  if (be.size() == 2) {
    char32_t u = static_cast<unsigned char>(be[0]) << 8 | static_cast<unsigned char>(be[1]);
    // Half of a surrogate pair is not a character by itself.
    if (u >= 0xD800 && u <= 0xDFFF) return std::nullopt;
    return u;
  }
  if (be.size() == 4) {
    char32_t hi = static_cast<unsigned char>(be[0]) << 8 | static_cast<unsigned char>(be[1]);
    char32_t lo = static_cast<unsigned char>(be[2]) << 8 | static_cast<unsigned char>(be[3]);
    // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. Two plain characters, such as 0066 0069
    // for an "fi" ligature, fail the test and give nothing.
    if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) return 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
  }
  return std::nullopt;
}

// Codes are big-endian byte strings of one length; `code + k`.
std::string code_plus(std::string code, unsigned k) {
  // Adds from the last byte and carries leftwards: 00 FF plus 1 is 01 00. A carry out of the first
  // byte is lost, which callers avoid by keeping k within the range's span.
  for (size_t i = code.size(); i-- > 0 && k;) {
    unsigned v = static_cast<unsigned char>(code[i]) + k;
    code[i] = static_cast<char>(v & 0xFF);
    k = v >> 8;
  }
  return code;
}

// The decoded data of a stream, or empty text when it is missing or cannot be decoded, so a broken
// /ToUnicode counts as an absent one.
std::string stream_text(OH s) {
  try {
    if (!s.isStream()) return {};
    auto buf = s.getStreamData(qpdf_dl_generalized);
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception&) {
    return {};
  }
}

// Compares the whole name, slash included, so a subset name with a prefix such as
// /ABCDEF+Helvetica does not match.
bool is_standard_text_font(const std::string& base) {
  for (const char* f : {"/Helvetica", "/Helvetica-Bold", "/Helvetica-Oblique", "/Helvetica-BoldOblique", "/Times-Roman",
                        "/Times-Bold", "/Times-Italic", "/Times-BoldItalic", "/Courier", "/Courier-Bold",
                        "/Courier-Oblique", "/Courier-BoldOblique"})
    if (base == f) return true;
  return false;
}

// code -> character of a simple font without /ToUnicode: its base encoding
// (WinAnsi; a standard text font's own StandardEncoding, which agrees with
// WinAnsi on printable ASCII but the quotes) with its /Differences over it.
std::map<std::string, char32_t> simple_encoding(OH encoding, bool standard_font) {
  std::map<std::string, char32_t> shows;
  OH base = encoding.isDictionary() ? encoding.getKey("/BaseEncoding") : encoding;
  const bool winansi = base.isNameAndEquals("/WinAnsiEncoding");
  const bool standard = !winansi && standard_font && (base.isNull() || base.isNameAndEquals("/StandardEncoding"));
  // winansi_byte goes from character to byte, so the table is built by trying characters; the
  // bound lies beyond the highest one WinAnsi has, U+2122.
  for (char32_t c = 0x20; c < 0x2200 && (winansi || standard); ++c) {
    auto b = winansi_byte(c);
    if (!b || *b < 0x20) continue;
    if (winansi || (*b < 0x7F && *b != 0x27 && *b != 0x60)) shows.emplace(std::string(1, static_cast<char>(*b)), c);
  }
  if (standard) {
    shows[std::string(1, '\x27')] = U'\u2019';
    shows[std::string(1, '\x60')] = U'\u2018';
  }
  OH differences = encoding.isDictionary() ? encoding.getKey("/Differences") : OH::newNull();
  if (!differences.isArray()) return shows;
  // Names before the first number have no code and are skipped. [65 /A /B] sets 65 to A and 66 to
  // B.
  long long code = -1;
  for (OH item : differences.aitems()) {
    if (item.isInteger()) {
      code = item.getIntValue();
    } else if (item.isName() && code >= 0 && code < 256) {
      const std::string key(1, static_cast<char>(code));
      if (auto c = glyph_name_unicode(item.getName().substr(1))) shows[key] = *c;
      else shows.erase(key);
      ++code;
    }
  }
  return shows;
}

}  // namespace

// Reads the bfchar and bfrange sections; tokens outside them, such as code space ranges, are
// passed over. The first mapping given for a code is kept.
std::map<std::string, char32_t> parse_to_unicode(std::string_view cmap) {
  std::map<std::string, char32_t> out;
  // Ranges of a hostile CMap could ask for billions of codes: no font has
  // more than 65,536, and a bounded number of range steps is read.
  constexpr size_t kMaxCodes = 65536, kMaxSteps = size_t{1} << 20;
  size_t steps = 0;
  auto t = tokenize(cmap);
  enum { None, Char, Range } mode = None;
  for (size_t i = 0; i < t.size() && out.size() < kMaxCodes && steps < kMaxSteps; ++steps) {
    if (t[i].kind == Token::Word) {
      const std::string& w = t[i].value;
      if (w == "beginbfchar") mode = Char;
      else if (w == "beginbfrange") mode = Range;
      else if (w == "endbfchar" || w == "endbfrange") mode = None;
      ++i;
      continue;
    }
    if (mode == Char && i + 1 < t.size() && t[i].kind == Token::Hex && t[i + 1].kind == Token::Hex) {
      if (auto c = single_char(t[i + 1].value)) out.emplace(t[i].value, *c);
      i += 2;
    } else if (mode == Range && i + 2 < t.size() && t[i].kind == Token::Hex && t[i + 1].kind == Token::Hex) {
      const std::string& lo = t[i].value;
      const std::string& hi = t[i + 1].value;
      unsigned span = 0;
      // At most four bytes, so that both ends fit an unsigned.
      if (lo.size() == hi.size() && !lo.empty() && lo.size() <= 4) {
        unsigned a = 0, b = 0;
        for (size_t k = 0; k < lo.size(); ++k) {
          a = a << 8 | static_cast<unsigned char>(lo[k]);
          b = b << 8 | static_cast<unsigned char>(hi[k]);
        }
        // Both ends count: <20> to <7E> is 95 codes. A reversed or oversized range gets a span of
        // 0 and maps nothing.
        span = b >= a && b - a < 0x10000 ? b - a + 1 : 0;
      }
      if (t[i + 2].kind == Token::Hex) {
        auto first = single_char(t[i + 2].value);
        for (unsigned k = 0; first && k < span && steps < kMaxSteps; ++k, ++steps) out.emplace(code_plus(lo, k), *first + k);
        i += 3;
      } else if (t[i + 2].kind == Token::Open) {
        size_t j = i + 3;
        // One target for each code in turn. A target that is not a single character leaves its
        // code unmapped but still uses up its place, so later ones stay aligned.
        for (unsigned k = 0; j < t.size() && t[j].kind == Token::Hex; ++j, ++k)
          if (auto c = single_char(t[j].value); c && k < span) out.emplace(code_plus(lo, k), *c);
        i = j < t.size() && t[j].kind == Token::Close ? j + 1 : j;
      } else {
        // The third token is left for the next turn, as it may be the word that ends the section.
        i += 2;
      }
    } else {
      ++i;
    }
  }
  return out;
}

FontCoverage FontCoverage::of(QPDFObjectHandle font) {
  FontCoverage cov;
  try {
    if (!font.isDictionary()) return cov;
    const std::string subtype = font.getKey("/Subtype").isName() ? font.getKey("/Subtype").getName() : "";
    const bool type0 = subtype == "/Type0";
    auto encoding = font.getKey("/Encoding");
    const std::string base = font.getKey("/BaseFont").isName() ? font.getKey("/BaseFont").getName() : "";
    // Only under Identity-H are the two code bytes themselves the CID; other CMaps are not
    // interpreted here.
    if (type0 && !encoding.isNameAndEquals("/Identity-H")) return cov;

    // code -> character
    std::map<std::string, char32_t> shows = parse_to_unicode(stream_text(font.getKey("/ToUnicode")));
    auto descriptor = font.getKey("/FontDescriptor");
    const bool embedded = descriptor.isDictionary() && (descriptor.hasKey("/FontFile") ||
                                                        descriptor.hasKey("/FontFile2") || descriptor.hasKey("/FontFile3"));
    // Symbol and ZapfDingbats not embedded and naming no encoding draw
    // with their own.
    const std::map<unsigned char, char32_t>* builtin =
        subtype == "/Type1" && !embedded && encoding.isNull() && base.size() > 1 ? builtin_symbol_encoding(base.substr(1))
                                                                                 : nullptr;
    if (!type0 && (shows.empty() || !embedded)) {
      // A simple font's /ToUnicode may hold only some codes (a typesetter's
      // ligatures): the encoding of a font that is not embedded gives the
      // others (an embedded subset's holds more than its glyphs).
      if (builtin) {
        // try_emplace leaves the characters /ToUnicode gave in place.
        for (const auto& [code, c] : *builtin) shows.try_emplace(std::string(1, static_cast<char>(code)), c);
      } else {
        for (auto& [code, c] : simple_encoding(encoding, subtype == "/Type1" && is_standard_text_font(base)))
          shows.try_emplace(code, c);
      }
    }

    // A simple font draws only the codes its /Widths gives a width; without
    // /Widths only a standard font is known to hold its encoding's glyphs.
    auto widths = font.getKey("/Widths");
    const bool check_widths = !type0 && widths.isArray();
    if (!type0 && !check_widths && !is_standard_text_font(base) && !builtin) return cov;
    const long long first = font.getKey("/FirstChar").isInteger() ? font.getKey("/FirstChar").getIntValue() : 0;
    for (const auto& [code, c] : shows) {
      // Also guarantees that code[0] below exists.
      if (type0 ? code.size() != 2 : code.size() != 1) continue;
      if (check_widths) {
        // /Widths starts at /FirstChar: with 32 there, code 65 reads entry 33.
        long long k = static_cast<unsigned char>(code[0]) - first;
        if (k < 0 || k >= widths.getArrayNItems()) continue;
        auto w = widths.getArrayItem(static_cast<int>(k));
        if (!w.isNumber() || !(w.getNumericValue() > 0)) continue;
      }
      cov.codes_.emplace(c, code);  // the lowest code for a character wins
    }
  } catch (const std::exception&) {
    // A partly filled map is discarded, so an error never leaves half a coverage.
    cov.codes_.clear();
  }
  return cov;
}

// The bytes to write in a string shown with this font, or nothing when the font is not known to
// draw the character.
std::optional<std::string> FontCoverage::code_of(char32_t c) const {
  auto it = codes_.find(c);
  if (it == codes_.end()) return std::nullopt;
  return it->second;
}

}  // namespace kavro_desktop_lib::pdf::text
