/*
 * Converts code points to UTF-8, tests and trims white space, lower-cases text and tidies
 * extracted runs. Trimming walks the bytes in place with decode_at and prev_start, while the
 * normalisers first turn the whole text into code points with utf8_to_u32.
 * normalize_recognized_text works on the output of normalize_run_text and relies on its line feeds
 * having been kept. ASCII input takes short paths that leave ICU out, and nothing is remembered
 * between calls.
 */
#include "src/pdf/encoding/unicode_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>

#include "src/pdf/encoding/winansi.h"

namespace kavro_desktop_lib::pdf::text {

void append_utf8(std::string& out, char32_t c) {
  char buf[4];
  int32_t n = 0;
  // The macro checks neither range nor space; four bytes hold the longest UTF-8 form. U+20AC, for
  // instance, gives E2 82 AC and n = 3.
  U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
  out.append(buf, static_cast<size_t>(n));
}

std::string u32_to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

bool is_white_space(char32_t c) {
  // Tab to carriage return and the space; the controls 0x1C to 0x1F do not have the property.
  if (c < 0x80) return c == ' ' || (c >= 0x09 && c <= 0x0D);
  return u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool is_word_char(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC)) return true;
  // Digits and other numbers are not Alphabetic, so they are admitted by category: U+00B2
  // (superscript two) passes as an other number.
  int8_t cat = u_charType(static_cast<UChar32>(c));
  return cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER;
}

namespace {

// Length of the UTF-8 sequence that starts with byte b (1 for a stray byte).
size_t seq_len(unsigned char b) {
  return b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
}

// The code point at s[i] and its length; a broken sequence reads as U+FFFD.
char32_t decode_at(std::string_view s, size_t i, size_t& len) {
  unsigned char c = s[i];
  len = seq_len(c);
  // A sequence cut off by the end of the text is taken as one byte, so nothing past the end is
  // read and the caller still moves on.
  if (len == 1 || i + len > s.size()) {
    len = 1;
    return c < 0x80 ? c : 0xFFFD;
  }
  char32_t cp = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
  // Each further byte adds six bits: E2 80 83 goes from 0x2 to 0x80 to 0x2003, the em space.
  for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  return cp;
}

// The start of the code point that ends at byte `end` (end > 0).
size_t prev_start(std::string_view s, size_t end) {
  // Steps back over at most three continuation bytes, the most a sequence can have.
  size_t i = end - 1;
  while (i > 0 && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80 && end - i < 4) --i;
  return i;
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = s.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(s, pos, hit - pos);
    out += to;
    pos = hit + from.size();
  }
  // A hit moves pos past a non-empty `from`, so 0 means no hit and s stays as it is.
  if (pos == 0) return;
  out.append(s, pos, std::string::npos);
  s.swap(out);
}

}  // namespace

std::string trim_start_ws(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t len;
    char32_t c = decode_at(s, i, len);
    if (!is_white_space(c)) break;
    i += len;
  }
  return std::string(s.substr(i));
}

std::string trim_end_ws(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t start = prev_start(s, end);
    size_t len;
    char32_t c = decode_at(s, start, len);
    // The decoded sequence must end exactly at `end`. For the bytes 20 80, prev_start lands on the
    // space, whose length 1 does not reach the end; without this test the stray 80 would be
    // trimmed along with it.
    if (start + len != end || !is_white_space(c)) break;
    end = start;
  }
  return std::string(s.substr(0, end));
}

std::string trim_ws(std::string_view s) { return trim_end_ws(trim_start_ws(s)); }

// A broken byte reads as U+FFFD, which is not white space, so such a text is not blank.
bool is_blank(std::string_view s) { return trim_start_ws(s).empty(); }

std::string to_lower_full(std::string_view s) {
  bool ascii = true;
  for (unsigned char c : s)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  // ICU's root-locale full mapping: special casing and the final sigma.
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
  // The mapping can change the length: U+0130 becomes "i" plus U+0307, three bytes from two. Byte
  // offsets into the input do not carry over to the result.
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

char32_t lower_first(char32_t c) {
  if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
  UChar buf[8];
  UChar src[2];
  int32_t n = 0;
  // Characters above U+FFFF take two UTF-16 units, hence the size of src.
  U16_APPEND_UNSAFE(src, n, static_cast<UChar32>(c));
  UErrorCode err = U_ZERO_ERROR;
  int32_t len = u_strToLower(buf, 8, src, n, "", &err);
  if (U_FAILURE(err) || len <= 0) return c;
  UChar32 first;
  int32_t i = 0;
  // Only the first code point of the mapping is kept, so U+0130 gives a plain "i" and its
  // combining dot is dropped.
  U16_NEXT(buf, i, len, first);
  return static_cast<char32_t>(first);
}

std::string normalize_run_text(std::string_view in, Typography typography) {
  std::u32string cps = utf8_to_u32(in);
  std::u32string a;
  a.reserve(cps.size());
  for (size_t i = 0; i < cps.size(); ++i) {
    char32_t c = cps[i];
    // A carriage return with no line feed after it stays here and becomes a space in the second
    // pass, being white space.
    if (c == '\r' && i + 1 < cps.size() && cps[i + 1] == '\n') continue;  // CR LF -> LF
    // The no-break spaces that Kept passes through here still turn into plain spaces in the second
    // pass.
    if (typography == Typography::Kept) {
      a += c;
      continue;
    }
    switch (c) {
      case 0x00A0: case 0x2007: case 0x202F: a += U' '; break;
      case 0x2018: case 0x2019: a += U'\''; break;
      case 0x201C: case 0x201D: a += U'"'; break;
      case 0x2013: case 0x2014: a += U'-'; break;
      case 0xFB01: a += U"fi"; break;
      case 0xFB02: a += U"fl"; break;
      default: a += c;
    }
  }
  // Collapse White_Space runs inside each line; line feeds stay.
  std::u32string b;
  b.reserve(a.size());
  bool in_ws = false;
  for (char32_t c : a) {
    if (c == '\n') {
      b += c;
      // A line feed starts a new run, so one space may stand on each side of it: "a  b \n  c"
      // becomes "a b \n c".
      in_ws = false;
    } else if (is_white_space(c)) {
      if (!in_ws) b += U' ';
      in_ws = true;
    } else {
      b += c;
      in_ws = false;
    }
  }
  std::string out = u32_to_utf8(b);
  // Runs are already one space long, so removing one is enough; p + 1 is the same mark without its
  // space.
  for (const char* p : {" ,", " .", " ;", " :", " !", " ?", " )"}) replace_all(out, p, p + 1);
  return out;
}

std::string normalize_recognized_text(std::string_view s, Typography typography) {
  std::string n = normalize_run_text(s, typography);
  std::string joined;
  joined.reserve(n.size());
  size_t start = 0;
  while (true) {
    size_t nl = n.find('\n', start);
    std::string_view piece = std::string_view(n).substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    // Only line ends are trimmed here; an inner line keeps its leading space. " a \n b " becomes "
    // a\n b", then "a\n b" after the last trim.
    joined += trim_end_ws(piece);
    if (nl == std::string::npos) break;
    joined += '\n';
    start = nl + 1;
  }
  return trim_ws(joined);
}

std::string utf8_lossy(std::string_view bytes) { return u32_to_utf8(utf8_to_u32(bytes)); }

}  // namespace kavro_desktop_lib::pdf::text
