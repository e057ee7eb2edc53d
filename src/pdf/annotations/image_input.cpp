#include "src/pdf/annotations/image_input.h"

#include <cstring>

#include <stb_image.h>
#include <webp/decode.h>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

int b64_value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

}  // namespace

Result<std::string> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return KavroError::pdf("Invalid input length.");
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') pad = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  const size_t body = text.size() - pad;
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    int v = b64_value(static_cast<unsigned char>(text[i]));
    if (v < 0) {
      if (text[i] == '=') return KavroError::pdf("Invalid padding");
      return KavroError::pdf("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
                             ", offset " + std::to_string(i) + ".");
    }
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  // Canonical form: the bits left over after the last byte are zero.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0)
    return KavroError::pdf("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[body - 1])) +
                           ", offset " + std::to_string(body - 1) + ".");
  return out;
}

Result<RgbaImage> decode_image_rgba(std::string_view bytes) {
  RgbaImage img;
  if (is_webp(bytes)) {
    int w = 0, h = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h))
      return KavroError::pdf("invalid WebP image");
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > kRasterDecodeLimit)
      return KavroError::pdf("image exceeds the decoding memory limit");
    uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h);
    if (!px) return KavroError::pdf("invalid WebP image");
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.rgba.assign(reinterpret_cast<const char*>(px), static_cast<size_t>(w) * h * 4);
    WebPFree(px);
    return img;
  }
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return KavroError::pdf("image too large");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comps = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comps))
    return KavroError::pdf(std::string("unsupported or damaged image: ") + stbi_failure_reason());
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > kRasterDecodeLimit)
    return KavroError::pdf("image exceeds the decoding memory limit");
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comps, 4);
  if (!px) return KavroError::pdf(std::string("unsupported or damaged image: ") + stbi_failure_reason());
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.rgba.assign(reinterpret_cast<const char*>(px), static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  return img;
}

}  // namespace kavro_desktop_lib::pdf::annotations
