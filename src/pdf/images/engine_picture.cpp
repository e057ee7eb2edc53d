/*
 * Decodes one image stream by having PDFium read a tiny document made around it.
 * decode_with_engine builds that document and sends it as a "picture_samples" job to the shared
 * pool, or calls the same decode_in_helper directly when it has no answer from a pool. The reply
 * carries sizes as JSON and samples as raw bytes, which samples_of checks before it splits them.
 * Failures to build, decode or check the picture come back as no value.
 */
#include "src/pdf/images/engine_picture.h"

#include <exception>

#include <nlohmann/json.hpp>
#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/pdf/document/decode_limits.h"
#include "src/pdf/document/document.h"

namespace kavro_desktop_lib::pdf::annotations {

namespace {

using OH = QPDFObjectHandle;
using nlohmann::json;
using kavro_pdf_engine::PictureSamples;

// A one-page document that draws `image` over its whole page.
std::optional<std::string> picture_document(OH image) {
  try {
    // The keys are removed from a copy, so the caller's image keeps its masks and metadata.
    OH alone = image.copyStream();
    // /SMaskInData stays: the alpha a JPEG 2000 picture carries comes back with it.
    for (const char* key : {"/SMask", "/Mask", "/Alternates", "/OC", "/Metadata"})
      alone.getDict().removeKey(key);
    QPDF mini;
    mini.emptyPDF();
    OH copied = mini.copyForeignObject(alone);
    // An image is drawn into the unit square, so a 1 x 1 page with the identity matrix is covered
    // exactly, whatever the picture's size in pixels.
    OH page = mini.makeIndirectObject(OH::parse("<< /Type /Page /MediaBox [0 0 1 1] >>"));
    OH xo = OH::newDictionary();
    xo.replaceKey("/Im0", copied);
    OH res = OH::newDictionary();
    res.replaceKey("/XObject", xo);
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", mini.newStream("q 1 0 0 1 0 0 cm /Im0 Do Q"));
    OH pages = mini.getRoot().getKey("/Pages");
    page.replaceKey("/Parent", pages);
    pages.replaceKey("/Kids", OH::newArray({page}));
    pages.replaceKey("/Count", OH::newInteger(1));
    QPDFWriter w(mini);
    w.setOutputMemory();
    // The picture's own encoded data must reach the engine as it stands; qpdf is not to decode or
    // recompress it.
    w.setStreamDataMode(qpdf_s_preserve);
    w.write();
    auto buf = w.getBufferSharedPointer();
    return std::string(reinterpret_cast<const char*>(buf->getBuffer()), buf->getSize());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

engine_pool::Frame decode_in_helper(const json& job, const std::string& bytes) {
  auto api = document::require_pdfium();
  if (!api.ok()) return engine_pool::error_frame(api.error());
  auto samples = kavro_pdf_engine::first_picture_samples(*api.value(), bytes, job.at("maxBytes").get<uint64_t>(),
                                                         job.value("alpha", false));
  // A picture the engine cannot read is a normal answer with an "error" key, not an error frame;
  // samples_of turns both into no value.
  if (!samples) return engine_pool::ok_frame(json{{"error", samples.error().text}});
  json v{{"width", samples->width}, {"height", samples->height}, {"components", samples->components},
         {"alpha", samples->alpha.has_value()}};
  // Colour samples come first and alpha follows directly; samples_of relies on this order to split
  // them.
  std::string data = std::move(samples->pixels);
  if (samples->alpha) data += *samples->alpha;
  return engine_pool::ok_frame(std::move(v), std::move(data));
}

// The samples a helper answered, checked against what they claim.
std::optional<PictureSamples> samples_of(engine_pool::Frame& answer) {
  commands::Reply reply = engine_pool::reply_of(answer);
  if (!reply.ok || !reply.value.is_object() || reply.value.contains("error")) return std::nullopt;
  try {
    PictureSamples s;
    s.width = reply.value.at("width").get<uint32_t>();
    s.height = reply.value.at("height").get<uint32_t>();
    s.components = reply.value.at("components").get<int>();
    const bool alpha = reply.value.at("alpha").get<bool>();
    // The byte count must match exactly before anything is cut out: 2 x 2 RGB with alpha is 4 * 3
    // + 4 = 16 bytes, and without alpha 12.
    const uint64_t n = uint64_t(s.width) * s.height;
    if ((s.components != 1 && s.components != 3) || n == 0 ||
        answer.bytes.size() != n * uint64_t(s.components) + (alpha ? n : 0))
      return std::nullopt;
    s.pixels = answer.bytes.substr(0, n * uint64_t(s.components));
    if (alpha) s.alpha = answer.bytes.substr(n * uint64_t(s.components));
    return s;
  } catch (const json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

KAVRO_HELPER_OP(picture_samples, decode_in_helper);

std::optional<PictureSamples> decode_with_engine(OH image) {
  auto pdf = picture_document(image);
  if (!pdf) return std::nullopt;
  OH in_data = image.getDict().getKey("/SMaskInData");
  // Alpha inside the picture data is asked for only when /SMaskInData is not zero and no /SMask
  // stream exists; a separate mask takes precedence.
  const bool alpha = in_data.isNumber() && in_data.getNumericValue() != 0 && !image.getDict().getKey("/SMask").isStream();
  const json args{{"maxBytes", decode_limits::kMaxImageBytes}, {"alpha", alpha}};
  std::optional<engine_pool::Frame> answer;
  if (engine_pool::shared()) answer = engine_pool::run_job("picture_samples", args, *pdf);
  if (!answer) answer = decode_in_helper(args, *pdf);
  return samples_of(*answer);
}

}  // namespace kavro_desktop_lib::pdf::annotations
