#include "src/util/secret_redact.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace kavro_desktop_lib::inline util {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whether `text` holds `n` hex digits at `at` spelling `value` (either case).
bool hex_at(std::string_view text, size_t at, int n, uint32_t value) {
  if (at + static_cast<size_t>(n) > text.size()) return false;
  uint32_t v = 0;
  for (int i = 0; i < n; ++i) {
    int h = hex_value(text[at + static_cast<size_t>(i)]);
    if (h < 0) return false;
    v = v * 16 + static_cast<uint32_t>(h);
  }
  return v == value;
}

// The JSON escape of one UTF-16 code unit, "\uXXXX", at `at`: its end or npos.
size_t json_unit_at(std::string_view text, size_t at, uint32_t unit) {
  if (at + 2 > text.size() || text[at] != '\\' || text[at + 1] != 'u' || !hex_at(text, at + 2, 4, unit))
    return std::string_view::npos;
  return at + 6;
}

// One character of a secret (a byte, or a whole UTF-8 sequence) and the
// code point it is, for its "\u" escapes.
struct Unit {
  std::string_view bytes;
  uint32_t code_point;  // 0xFFFFFFFF: not a valid sequence, matched as bytes only
};

std::vector<Unit> units_of(std::string_view s) {
  std::vector<Unit> out;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = n != 0 && i + n <= s.size();
    for (size_t k = 1; valid && k < n; ++k) {
      unsigned char c = static_cast<unsigned char>(s[i + k]);
      if ((c >> 6) != 0x2) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      // A stray byte is matched only as itself or percent-encoded.
      out.push_back({s.substr(i, 1), 0xFFFFFFFF});
      ++i;
      continue;
    }
    out.push_back({s.substr(i, n), cp});
    i += n;
  }
  return out;
}

// Every end in `text` of one form of the unit starting at `at`: as it
// stands, percent-encoded byte by byte (once or twice), "+" for a space, or
// JSON-escaped.
void unit_ends(std::string_view text, size_t at, const Unit& u, std::vector<size_t>& ends) {
  if (text.compare(at, u.bytes.size(), u.bytes) == 0) ends.push_back(at + u.bytes.size());
  // Each byte "%XX", or "%25XX" where an encoded text was encoded again.
  size_t p = at;
  for (char b : u.bytes) {
    const auto byte = static_cast<unsigned char>(b);
    if (p < text.size() && text[p] == '%' && hex_at(text, p + 1, 2, byte)) {
      p += 3;
    } else if (text.compare(p, 3, "%25") == 0 && hex_at(text, p + 3, 2, byte)) {
      p += 5;
    } else {
      p = std::string_view::npos;
      break;
    }
  }
  if (p != std::string_view::npos) ends.push_back(p);
  if (u.code_point == ' ' && at < text.size() && text[at] == '+') ends.push_back(at + 1);
  if (u.code_point == 0xFFFFFFFF) return;
  if (at + 1 < text.size() && text[at] == '\\') {
    char short_form = u.code_point == '"' ? '"' : u.code_point == '\\' ? '\\' : u.code_point == '/' ? '/'
                      : u.code_point == '\n' ? 'n' : u.code_point == '\r' ? 'r' : u.code_point == '\t' ? 't'
                      : u.code_point == '\b' ? 'b' : u.code_point == '\f' ? 'f' : 0;
    if (short_form && text[at + 1] == short_form) ends.push_back(at + 2);
    if (u.code_point < 0x10000) {
      if (size_t e = json_unit_at(text, at, u.code_point); e != std::string_view::npos) ends.push_back(e);
    } else {
      uint32_t v = u.code_point - 0x10000;
      size_t e = json_unit_at(text, at, 0xD800 + (v >> 10));
      if (e != std::string_view::npos) e = json_unit_at(text, e, 0xDC00 + (v & 0x3FF));
      if (e != std::string_view::npos) ends.push_back(e);
    }
  }
}

// The end of the longest form of `secret` starting at `at`, or npos. The
// forms of one character may begin alike ("%" and "%25"), so every reachable
// position is followed, not only the first.
size_t match_at(std::string_view text, size_t at, const std::vector<Unit>& secret) {
  std::vector<size_t> frontier{at}, next;
  for (const Unit& u : secret) {
    next.clear();
    for (size_t p : frontier)
      if (p < text.size()) unit_ends(text, p, u, next);
    if (next.empty()) return std::string_view::npos;
    std::sort(next.begin(), next.end());
    next.erase(std::unique(next.begin(), next.end()), next.end());
    frontier.swap(next);
  }
  return frontier.back();
}

bool base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// The segments of a JWT (three, or five for an encrypted one), each a secret
// of its own: a body may quote the payload or the signature alone.
std::vector<std::string> jwt_segments(const std::string& s) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (true) {
    size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3 && parts.size() != 5) return {};
  for (const auto& p : parts)
    if (!std::all_of(p.begin(), p.end(), base64url_char)) return {};
  if (parts.front().empty()) return {};
  std::erase_if(parts, [](const std::string& p) { return p.empty(); });
  return parts;
}

}  // namespace

std::string redact_secrets(std::string text, const std::vector<std::string>& secrets) {
  std::vector<std::string> all;
  for (const auto& s : secrets) {
    if (s.empty()) continue;
    all.push_back(s);
    for (auto& piece : jwt_segments(s)) all.push_back(std::move(piece));
  }
  if (all.empty()) return text;
  // Longest first: a whole token is cut as one, not piece by piece.
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  std::vector<std::vector<Unit>> forms;
  for (const auto& s : all) forms.push_back(units_of(s));

  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    size_t end = std::string_view::npos;
    for (const auto& f : forms)
      if ((end = match_at(text, i, f)) != std::string_view::npos) break;
    if (end == std::string_view::npos) {
      out.push_back(text[i++]);
      continue;
    }
    out += "***";
    i = end;
  }
  return out;
}

}  // namespace kavro_desktop_lib::util
