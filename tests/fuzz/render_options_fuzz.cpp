// RenderOptions: the bytes are the JSON of render_page's `options`; what
// decodes renders page 1 of a small PDF through the command, so the scale
// meets the size limits and the renderer. Sizes beyond a quarter million
// pixels are only checked against the limits, to keep runs fast.
#include <nlohmann/json.hpp>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFWriter.hh>

#include "engine/render.h"
#include "src/pdf/pages/render.h"
#include "src/util/json_decode.h"
#include "tests/fuzz/fuzz_support.h"

namespace render = kavro_desktop_lib::pdf::render;
namespace engine_render = kavro_pdf_engine::render;

namespace {

constexpr float kWidth = 200, kHeight = 100;

std::string small_pdf() {
  QPDF pdf;
  pdf.emptyPDF();
  auto content = QPDFObjectHandle::newStream(&pdf, "0 0 1 rg 10 10 100 50 re f");
  auto page = pdf.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 200 100] >>"));
  page.replaceKey("/Contents", content);
  pdf.addPage(page, false);
  std::string path = kavro_fuzz::scratch_dir() + "/page.pdf";
  QPDFWriter w(pdf, path.c_str());
  w.write();
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!kavro_fuzz::use_source_pdfium()) kavro_fuzz::fail("PDFium does not load");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = small_pdf();
  auto json = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded()) return 0;
  render::RenderOptions options;
  try {
    options = render::read_render_options(json);
  } catch (const kavro_desktop_lib::decode::DecodeError&) {
    return 0;
  }
  uint32_t w = engine_render::scaled_pixels_u32(kWidth, options.scale);
  uint32_t h = engine_render::scaled_pixels_u32(kHeight, options.scale);
  bool valid = engine_render::validate_render_dimensions(w, h).ok();
  if (valid && static_cast<uint64_t>(w) * h > 250000) return 0;
  auto page = render::render_page(path, 0, options);
  if (page.ok() != valid) kavro_fuzz::fail("the size check and the renderer disagree");
  if (page.ok() && (page->width != w || page->height != h)) kavro_fuzz::fail("rendered at another size");
  return 0;
}
