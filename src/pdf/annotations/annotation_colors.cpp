/*
 * Reads a colour text as hex pairs at offsets 0, 2 and 4, after dropping leading hashes, and
 * scales each to 0..1. read_pair keeps a missing pair apart from an invalid one, and the three
 * readers differ only in what they make of those two outcomes.
 */
#include "src/pdf/annotations/annotation_colors.h"

#include <string>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

enum class Pair { Missing, Invalid, Value };

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_boundary(std::string_view s, size_t at) {
  return at >= s.size() || (static_cast<unsigned char>(s[at]) & 0xC0) != 0x80;
}

// The two bytes at `at` as an unsigned hex number ("+f" reads as f).
Pair read_pair(std::string_view s, size_t at, int* value) {
  // An offset inside a multi-byte character makes the pair missing, not invalid: in "aé" offset 2
  // falls on the second byte of "é".
  if (at + 2 > s.size() || !is_boundary(s, at) || !is_boundary(s, at + 2)) return Pair::Missing;
  char a = s[at], b = s[at + 1];
  int hb = hex_digit(b);
  if (hb < 0) return Pair::Invalid;
  if (a == '+') {
    *value = hb;
    return Pair::Value;
  }
  int ha = hex_digit(a);
  if (ha < 0) return Pair::Invalid;
  *value = ha * 16 + hb;
  return Pair::Value;
}

std::string_view strip_hashes(std::string_view s) {
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  return s;
}

}  // namespace

Rgb stroke_color(std::string_view text) {
  std::string_view s = strip_hashes(text);
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    if (read_pair(s, 2 * i, &v) == Pair::Value) out[i] = v / 255.0f;
  }
  return out;
}

std::optional<Rgb> fill_color(const std::optional<std::string>& text) {
  if (!text || text->empty() || *text == "none") return std::nullopt;
  std::string_view s = strip_hashes(*text);
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    Pair p = read_pair(s, 2 * i, &v);
    // One invalid pair discards components already read: "ff00zz" gives no fill, while the shorter
    // "ff00" gives 1, 0, 0.
    if (p == Pair::Invalid) return std::nullopt;
    if (p == Pair::Value) out[i] = v / 255.0f;
  }
  return out;
}

Rgb watermark_color(std::string_view text) {
  std::string_view s = strip_hashes(text);
  Rgb out{};
  for (int i = 0; i < 3; ++i) {
    int v = 0;
    Pair p = read_pair(s, 2 * i, &v);
    // "ff" gives 1, 136/255, 136/255; "zz" gives 128/255 for the first component.
    out[i] = (p == Pair::Value ? v : p == Pair::Missing ? 0x88 : 128) / 255.0f;
  }
  return out;
}

}  // namespace kavro_desktop_lib::pdf::annotations
