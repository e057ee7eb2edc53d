/*
 * Decodes image bytes into 8-bit RGBA, using libwebp for WebP and stb_image for everything else.
 * Both branches read the dimensions first, refuse an image whose pixels would exceed
 * kRasterDecodeLimit, then decode, copy the pixels and free the decoder's buffer.
 */
#include "src/pdf/annotations/image_input.h"

#include <cstring>

#include <stb_image.h>
#include <webp/decode.h>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

// Bytes 4 to 7 are the RIFF size and are skipped. The length test must come first, since substr(8,
// 4) throws on fewer than 8 bytes.
bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

}  // namespace

Result<RgbaImage> decode_image_rgba(std::string_view bytes) {
  RgbaImage img;
  if (is_webp(bytes)) {
    int w = 0, h = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h))
      return KavroError::pdf("immagine WebP non valida");
    // Widened before multiplying: 40000 × 40000 × 4 is 6.4 billion, too much for 32 bits.
    if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > kRasterDecodeLimit)
      return KavroError::pdf("l'immagine supera il limite di memoria per la decodifica");
    uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h);
    if (!px) return KavroError::pdf("immagine WebP non valida");
    img.width = static_cast<uint32_t>(w);
    img.height = static_cast<uint32_t>(h);
    img.rgba.assign(reinterpret_cast<const char*>(px), static_cast<size_t>(w) * h * 4);
    WebPFree(px);
    return img;
  }
  // stb_image takes the length as an int, so a larger size would not survive the cast below.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return KavroError::pdf("immagine troppo grande");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comps = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comps))
    return KavroError::pdf(std::string("immagine non supportata o danneggiata: ") + stbi_failure_reason());
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > kRasterDecodeLimit)
    return KavroError::pdf("l'immagine supera il limite di memoria per la decodifica");
  // The final 4 forces RGBA output; comps still reports the source's own channel count, so it must
  // not size the copy.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comps, 4);
  if (!px) return KavroError::pdf(std::string("immagine non supportata o danneggiata: ") + stbi_failure_reason());
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.rgba.assign(reinterpret_cast<const char*>(px), static_cast<size_t>(w) * h * 4);
  stbi_image_free(px);
  return img;
}

}  // namespace kavro_desktop_lib::pdf::annotations
