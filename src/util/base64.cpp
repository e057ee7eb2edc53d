/*
 * Turns bytes into Base64 text and back, in the standard and the URL alphabet. The URL encoder
 * reuses the standard one, then drops the padding and swaps two characters. The decoders work
 * differently, one in groups of four characters and one through a bit accumulator, but share a
 * reverse table built at compile time.
 */
#include "src/util/base64.h"

#include <array>
#include <cstdint>

namespace kavro_desktop_lib::inline util::base64 {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Bytes outside the alphabet map to -1. "=" is one of them, so padding in a wrong place fails the
// lookup.
constexpr std::array<int8_t, 256> make_reverse() {
  std::array<int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (int i = 0; i < 64; ++i) r[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return r;
}
constexpr auto kReverse = make_reverse();

}  // namespace

std::string encode(std::string_view in) {
  // Rounded up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  std::string out((in.size() + 2) / 3 * 4, '\0');
  const auto* p = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0, o = 0;
  for (; i + 3 <= n; i += 3) {
    uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = kAlphabet[(v >> 6) & 63];
    out[o++] = kAlphabet[v & 63];
  }
  // One byte left over gives two characters and "==", two give three and "=": "A" becomes "QQ==".
  if (i < n) {
    uint32_t v = uint32_t{p[i]} << 16;
    if (i + 1 < n) v |= uint32_t{p[i + 1]} << 8;
    out[o++] = kAlphabet[v >> 18];
    out[o++] = kAlphabet[(v >> 12) & 63];
    out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
    out[o++] = '=';
  }
  return out;
}

std::optional<std::string> decode(std::string_view text) {
  // Written through a pointer into a string sized up front: the root
  // bundle's hundreds of kilobytes pass here on every verification.
  std::string clean(text.size(), '\0');
  size_t n = 0;
  for (char c : text)
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') clean[n++] = c;
  if (n % 4 != 0) return std::nullopt;
  std::string out(n / 4 * 3, '\0');
  size_t o = 0;
  for (size_t i = 0; i < n; i += 4) {
    bool last = i + 4 == n;
    int pad = 0;
    if (last && clean[i + 3] == '=') pad = clean[i + 2] == '=' ? 2 : 1;
    uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      int d = 0;
      if (k < 4 - pad) {
        d = kReverse[static_cast<unsigned char>(clean[i + static_cast<size_t>(k)])];
        if (d < 0) return std::nullopt;
      }
      v = (v << 6) | static_cast<uint32_t>(d);
    }
    out[o++] = static_cast<char>(v >> 16);
    if (pad < 2) out[o++] = static_cast<char>((v >> 8) & 0xFF);
    if (pad < 1) out[o++] = static_cast<char>(v & 0xFF);
  }
  out.resize(o);
  return out;
}

std::string encode_url(std::string_view bytes) {
  std::string out = encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return out;
}

std::optional<std::string> decode_url(std::string_view text) {
  // One character beyond whole groups carries six bits, too few for a byte.
  if (text.size() % 4 == 1) return std::nullopt;
  std::string out;
  out.reserve(text.size() * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    // The shared table knows "+" and "/", so they are refused here by name.
    int d = c == '-' ? 62 : c == '_' ? 63 : (c == '+' || c == '/') ? -1 : kReverse[static_cast<unsigned char>(c)];
    if (d < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<uint32_t>(d);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // "QQ" leaves four zero bits after its byte and passes; "QR" leaves 0001 and is refused.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return std::nullopt;
  return out;
}

}  // namespace kavro_desktop_lib::util::base64
