/*
 * Turns bytes into URL text and back. Both encoders run through `encode_into` and differ only in
 * the bytes they keep and in how they write a space; `form_decode` splits the text first and
 * unescapes each part afterwards, so an escaped "&" or "=" stays inside its name or value.
 */
#include "src/util/url_codec.h"

#include "src/util/utf8_text.h"

namespace kavro_desktop_lib::inline util::url_codec {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool alnum(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

template <class Keep>
void encode_into(std::string& out, std::string_view bytes, bool space_plus, Keep keep) {
  for (unsigned char c : bytes) {
    if (keep(c)) {
      out += static_cast<char>(c);
    } else if (space_plus && c == ' ') {
      out += '+';
    } else {
      out += '%';
      // The high four bits come first: "/" is 0x2F, written "%2F".
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes to raw bytes first and checks UTF-8 at the end, because one character may span several
// escapes: "%C3%A9" is two bytes but a single letter.
std::string form_unescape(std::string_view s) {
  std::string bytes;
  bytes.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    int hi, lo;
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < s.size() && (hi = hex_value(s[i + 1])) >= 0 && (lo = hex_value(s[i + 2])) >= 0) {
      bytes += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      bytes += c;  // a "%" without two hex digits stays as it is
    }
  }
  return valid_utf8(bytes);
}

}  // namespace

std::string percent_encode(std::string_view bytes) {
  std::string out;
  encode_into(out, bytes, false, [](unsigned char c) { return alnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; });
  return out;
}

std::string form_encode(const Pairs& pairs) {
  auto keep = [](unsigned char c) { return alnum(c) || c == '*' || c == '-' || c == '.' || c == '_'; };
  std::string out;
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    encode_into(out, name, true, keep);
    out += '=';
    encode_into(out, value, true, keep);
  }
  return out;
}

Pairs form_decode(std::string_view query) {
  Pairs out;
  size_t pos = 0;
  // `pos` may equal the size: for "a=1&" the last round sees an empty piece at 4, skips it and
  // ends with `pos` 5.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    std::string_view name = piece.substr(0, eq);
    // A piece without "=" is a name with an empty value.
    std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
    out.emplace_back(form_unescape(name), form_unescape(value));
  }
  return out;
}

}  // namespace kavro_desktop_lib::util::url_codec
