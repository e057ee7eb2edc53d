#include "src/pdf/images/outside_pictures.h"

#include <nlohmann/json.hpp>

#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/pdf/images/image_frames.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using nlohmann::json;

// Ends the decoder's reading once the first picture is taken; never answered.
constexpr const char* kFirstTaken = "first_picture_taken";

// The pictures of `bytes` from the `skip`th on (the first alone with
// `first_only`), each compressed before the next is decoded.
Status decode_here(std::string_view bytes, uint64_t max_pixels, uint32_t skip, bool first_only,
                   const std::function<Status(CompressedPicture&&)>& take) {
  auto read = convert::for_each_image_frame(
      bytes, max_pixels,
      [&](RgbaImage&& img) -> Status {
        CompressedPicture picture = compress_picture(img);
        img = RgbaImage{};  // its pixels go before `take` keeps the picture
        KAVRO_CHECK(take(std::move(picture)));
        if (first_only) return KavroError::pdf_coded(kFirstTaken, "");
        return ok_status();
      },
      skip);
  if (!read.ok() && std::string_view(read.error().code() ? read.error().code() : "") == kFirstTaken) return ok_status();
  return read;
}

// One picture a job, so that each has the whole time limit: the job names
// the picture ("picture", counted from 0) and the answer is
// {"pictures": [{"width", "height", "rgb", "alpha"}]} with the compressed
// sizes, the data one after the other in the bytes; no entry once the file
// has no more pictures.
engine_pool::Frame decode_in_helper(const json& job, const std::string& bytes) {
  json pictures = json::array();
  std::string data;
  auto read = decode_here(bytes, job.at("maxPixels").get<uint64_t>(), job.at("picture").get<uint32_t>(), true,
                          [&](CompressedPicture&& p) -> Status {
                            pictures.push_back(json{{"width", p.width},
                                                    {"height", p.height},
                                                    {"rgb", p.rgb.size()},
                                                    {"alpha", p.alpha ? json(p.alpha->size()) : json(nullptr)}});
                            data += p.rgb;
                            if (p.alpha) data += *p.alpha;
                            return ok_status();
                          });
  if (!read.ok()) return engine_pool::error_frame(read.error());
  return engine_pool::ok_frame(json{{"pictures", std::move(pictures)}}, std::move(data));
}

// A helper that ended, or ran out of time or memory, did so reading the
// picture: said in the picture's words, not the PDF engine's.
KavroError decoder_failure(KavroError error) {
  const std::string& m = error.message();
  if (m == engine_pool::kHelperCrashedText || m == engine_pool::kHelperCrashedAgainText)
    return KavroError::pdf("il decodificatore si è interrotto leggendo l'immagine: contiene dati che non riesce a leggere");
  if (m == engine_pool::kHelperTimedOutText)
    return KavroError::pdf("la lettura dell'immagine ha superato il tempo massimo consentito");
  if (m == engine_pool::kHelperOutOfMemoryText)
    return KavroError::pdf("la lettura dell'immagine ha superato la memoria consentita: l'immagine richiede troppa memoria");
  return error;
}

// The picture a helper answered; nullopt once there are no more.
Result<std::optional<CompressedPicture>> picture_of(const engine_pool::Frame& answer) {
  if (!engine_pool::reply_of(answer).ok) return decoder_failure(engine_pool::error_of(answer));
  const KavroError broken = decoder_failure(KavroError::pdf(engine_pool::kHelperCrashedText));
  const json& value = answer.value.value("value", json());
  if (!value.is_object() || !value.contains("pictures") || !value["pictures"].is_array()) return broken;
  const json& pictures = value["pictures"];
  if (pictures.empty()) return std::optional<CompressedPicture>();
  try {
    const json& p = pictures.at(0);
    const std::string_view data = answer.bytes;
    const size_t rgb = p.at("rgb").get<size_t>();
    const size_t alpha = p.at("alpha").is_null() ? 0 : p.at("alpha").get<size_t>();
    if (rgb > data.size() || alpha != data.size() - rgb) return broken;
    CompressedPicture picture;
    picture.width = p.at("width").get<uint32_t>();
    picture.height = p.at("height").get<uint32_t>();
    picture.rgb = std::string(data.substr(0, rgb));
    if (!p.at("alpha").is_null()) picture.alpha = std::string(data.substr(rgb));
    return std::optional<CompressedPicture>(std::move(picture));
  } catch (const json::exception&) {
    return broken;
  }
}

}  // namespace

KAVRO_HELPER_OP(outside_pictures, decode_in_helper);

Status read_outside_pictures(std::string_view bytes, uint64_t max_pixels, bool first_only,
                             const std::function<Status(CompressedPicture&&)>& take) {
  if (!engine_pool::shared()) return decode_here(bytes, max_pixels, 0, first_only, take);
  for (uint32_t k = 0;; ++k) {
    auto answer = engine_pool::run_job("outside_pictures", json{{"maxPixels", max_pixels}, {"picture", k}},
                                       std::string(bytes));
    if (!answer) return decode_here(bytes, max_pixels, k, first_only, take);
    KAVRO_TRY(auto picture, picture_of(*answer));
    if (!picture) return k == 0 ? KavroError::pdf("nessuna immagine nel file") : ok_status();
    KAVRO_CHECK(take(std::move(*picture)));
    if (first_only) return ok_status();
  }
}

Result<CompressedPicture> read_outside_picture(std::string_view bytes, uint64_t max_pixels) {
  std::optional<CompressedPicture> first;
  KAVRO_CHECK(read_outside_pictures(bytes, max_pixels, true, [&](CompressedPicture&& p) {
    first = std::move(p);
    return ok_status();
  }));
  if (!first) return KavroError::pdf("nessuna immagine nel file");
  return std::move(*first);
}

}  // namespace kavro_desktop_lib::pdf::annotations
