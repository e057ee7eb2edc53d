/*
 * Turns encoded picture bytes into an RgbaImage by one of two paths: libwebp for data with a WebP
 * header, stb_image for the rest. On both, the dimensions are read first and width × height × 4 is
 * held against kRasterDecodeLimit before a frame is decoded. The samples are then copied out of
 * the library's buffer, so the result does not depend on the codec's memory or on the input bytes.
 */
#include "src/pdf/images/image_input.h"

#include <cstring>
#include <memory>

#include <stb_image.h>
#include <webp/decode.h>
#include <webp/demux.h>

namespace kavro_desktop_lib::pdf::annotations {

namespace {

// Bytes 4 to 7 hold the RIFF size, which varies by file, so they are not compared. The length test
// comes first because substr throws when its start lies past the end.
bool is_webp(std::string_view b) { return b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP"; }

struct AnimDecoderFree {
  void operator()(WebPAnimDecoder* d) const { WebPAnimDecoderDelete(d); }
};

// An animated WebP as a still picture: its first frame as shown, composed
// on the canvas, as still-image readers show it (and as the first frame of
// an animated GIF is taken).
Result<RgbaImage> first_webp_frame(std::string_view bytes) {
  // Only points at the caller's bytes, which must stay alive as long as the decoder does.
  WebPData data{reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return KavroError::pdf("immagine WebP non valida");
  options.color_mode = MODE_RGBA;
  options.use_threads = 0;
  std::unique_ptr<WebPAnimDecoder, AnimDecoderFree> dec(WebPAnimDecoderNew(&data, &options));
  if (!dec) return KavroError::pdf("immagine WebP animata non valida");
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) || info.frame_count == 0)
    return KavroError::pdf("immagine WebP animata non valida");
  if (uint64_t(info.canvas_width) * info.canvas_height * 4 > kRasterDecodeLimit)
    return KavroError::pdf("l'immagine supera il limite di memoria per la decodifica");
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &canvas, &timestamp) || !canvas)
    return KavroError::pdf("immagine WebP animata non valida: primo fotogramma illeggibile");
  RgbaImage img;
  img.width = info.canvas_width;
  img.height = info.canvas_height;
  // The canvas belongs to the decoder, so it is copied before `dec` is destroyed on return.
  // `channels` keeps its default of 4, matching MODE_RGBA.
  img.rgba.assign(reinterpret_cast<const char*>(canvas), size_t(img.width) * img.height * 4);
  return img;
}

}  // namespace

Result<RgbaImage> decode_image_rgba(std::string_view bytes) {
  RgbaImage img;
  if (is_webp(bytes)) {
    WebPBitstreamFeatures features;
    // WebPDecodeRGBA does not decode animated files, so they branch off here. When the features
    // cannot be read, control falls through to WebPGetInfo, which decides on the error.
    if (WebPGetFeatures(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &features) == VP8_STATUS_OK &&
        features.has_animation)
      return first_webp_frame(bytes);
    int w = 0, h = 0;
    if (!WebPGetInfo(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), &w, &h))
      return KavroError::pdf("immagine WebP non valida");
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
  // stb_image takes the length as an int, so a larger size must be refused before the cast.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return KavroError::pdf("immagine troppo grande");
  const auto* data = reinterpret_cast<const stbi_uc*>(bytes.data());
  const int len = static_cast<int>(bytes.size());
  int w = 0, h = 0, comps = 0;
  if (!stbi_info_from_memory(data, len, &w, &h, &comps))
    return KavroError::pdf(std::string("immagine non supportata o danneggiata: ") + stbi_failure_reason());
  // Four bytes a pixel are counted even for a grey picture. For example 16384 × 8192 × 4 equals
  // the limit of 536870912 and passes; one more row is refused.
  if (static_cast<uint64_t>(w) * static_cast<uint64_t>(h) * 4 > kRasterDecodeLimit)
    return KavroError::pdf("l'immagine supera il limite di memoria per la decodifica");
  // The final 0 asks for the file's own channel count, so `comps` also gives the bytes per pixel
  // of the buffer.
  stbi_uc* px = stbi_load_from_memory(data, len, &w, &h, &comps, 0);
  if (!px) return KavroError::pdf(std::string("immagine non supportata o danneggiata: ") + stbi_failure_reason());
  if (comps < 1 || comps > 4) {
    stbi_image_free(px);
    return KavroError::pdf("immagine non supportata: " + std::to_string(comps) + " canali");
  }
  img.width = static_cast<uint32_t>(w);
  img.height = static_cast<uint32_t>(h);
  img.channels = static_cast<uint8_t>(comps);
  img.rgba.assign(reinterpret_cast<const char*>(px), static_cast<size_t>(w) * h * comps);
  stbi_image_free(px);
  return img;
}

}  // namespace kavro_desktop_lib::pdf::annotations
