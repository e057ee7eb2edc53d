/*
 * Renders single PDF pages to PNG and reports page sizes for the commands at the end. The
 * functions that take a path share one order: validate the path, get the pdfium bindings, call the
 * engine, and turn an engine error into a KavroError. The commands decode their arguments, call
 * these functions and answer with JSON. render_page_inline stands apart: it works on a document
 * the caller has already opened and returns PNG bytes with plain string errors.
 */
#include "src/pdf/render.h"

#include <charconv>
#include <cmath>

#include "engine/png.h"
#include "engine/render.h"
#include "src/base64.h"
#include "src/command_surface.h"
#include "src/fs_util.h"
#include "src/json_decode.h"
#include "src/path_guard.h"
#include "src/pdf/document.h"

namespace kavro_desktop_lib::pdf::render {

namespace engine = kavro_pdf_engine;
using nlohmann::json;

// Goes through the shortest decimal text of the float, so 595.28f is sent as 595.28; a direct
// widening to double would give 595.280029296875. NaN and infinity skip the text step.
json f32_json(float v) {
  if (!std::isfinite(v)) return json(static_cast<double>(v));
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return json(d);
}

// Accepts {"scale": 1.5} or the positional form [1.5]. Other keys of an object are not looked at.
// The last line has no return after it, so it relies on invalid_type throwing.
RenderOptions read_render_options(const json& v) {
  RenderOptions o;
  if (v.is_object()) {
    o.scale = decode::as_f32(decode::required_field(v, "scale"));
    return o;
  }
  if (v.is_array()) {
    // Both [] and [1, 2] are refused, which also makes v[0] below valid.
    if (v.size() != 1)
      throw decode::DecodeError("invalid length " + std::to_string(v.size()) +
                                ", expected struct RenderOptions with 1 element");
    o.scale = decode::as_f32(v[0]);
    return o;
  }
  decode::invalid_type(v, "struct RenderOptions");
}

json RenderedPage::to_json() const {
  json j = json::object();
  j["data"] = data;
  j["width"] = width;
  j["height"] = height;
  j["page_index"] = page_index;
  return j;
}

json PageDimensions::to_json() const {
  json j = json::object();
  j["width"] = f32_json(width);
  j["height"] = f32_json(height);
  return j;
}

// The engine call gets the path, not an open document, and no PdfiumGuard is taken here, unlike in
// get_page_dimensions.
Result<RenderedPage> render_page(const std::string& path_text, uint32_t page_index, const RenderOptions& options) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(const auto* api, document::require_pdfium());
  auto rendered = engine::render::render_page_with_bindings(*api, path, page_index, options.scale);
  if (!rendered.ok()) return KavroError::pdf(rendered.error().display());
  RenderedPage page;
  page.data = base64::encode(rendered->png);
  page.width = rendered->width;
  page.height = rendered->height;
  page.page_index = page_index;
  return page;
}

Result<PageDimensions> get_page_dimensions(const std::string& path_text, uint32_t page_index) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(const auto* api, document::require_pdfium());
  // Declared before the document and the page so that it is destroyed last: both are released
  // while the guard is still held.
  engine::bindings::PdfiumGuard guard;
  auto doc = engine::Document::open_file(*api, path);
  if (!doc.ok()) return KavroError::pdf(doc.error().text);
  // load_page takes an int. An index such as 2147483648 would turn negative in the cast, so it is
  // answered with pdfium's page error first.
  if (page_index > static_cast<uint32_t>(INT32_MAX))
    return KavroError::pdf("cannot load page " + std::to_string(page_index) + ": " +
                           engine::bindings::error_code_text(engine::pdfium_api::FPDF_ERR_PAGE));
  auto page = doc->load_page(static_cast<int>(page_index));
  if (!page.ok()) return KavroError::pdf(page.error().text);
  return PageDimensions{page->width(), page->height()};
}

Result<std::string> export_page_image(const std::string& path_text, uint32_t page_index, float scale,
                                      const std::string& output_text) {
  // Both paths are checked before rendering, so a refused output path costs no render. The
  // validated output path, not the caller's text, is written to and returned.
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  KAVRO_TRY(const auto* api, document::require_pdfium());
  auto rendered = engine::render::render_page_with_bindings(*api, path, page_index, scale);
  if (!rendered.ok()) return KavroError::pdf(rendered.error().display());
  auto written = fs_util::write_file_atomic(output, rendered->png, fs_util::permission_limit({path}));
  if (!written.ok()) return KavroError::pdf("Scrittura file fallita: " + written.error().message());
  return output;
}

engine::Expected<InlinePng, std::string> render_page_inline(const engine::Document& doc, uint32_t page_index,
                                                            float scale) {
  // Lives outside the block so that the pixels outlast the page and the guard; the PNG encoding
  // below needs neither.
  engine::render::RgbaImage image;
  {
    engine::bindings::PdfiumGuard guard;
    if (page_index > static_cast<uint32_t>(INT32_MAX))
      return "cannot load page " + std::to_string(page_index) + ": " +
             engine::bindings::error_code_text(engine::pdfium_api::FPDF_ERR_PAGE);
    auto page = doc.load_page(static_cast<int>(page_index));
    if (!page.ok()) return page.error().text;
    uint32_t width = engine::render::scaled_pixels_u32(page->width(), scale);
    uint32_t height = engine::render::scaled_pixels_u32(page->height(), scale);
    // The scaled size is checked before render_rgba runs, so a scale that gives unacceptable
    // dimensions fails without a render.
    auto valid = engine::render::validate_render_dimensions(width, height);
    if (!valid.ok()) return valid.error().display();
    auto rendered = engine::render::render_rgba(doc, page.value(), width, height);
    if (!rendered.ok()) return rendered.error().text;
    image = std::move(rendered).value();
  }
  // The last argument is the row length in bytes, four per pixel: 800 pixels give 3200. The cast
  // comes before the multiplication so that it is not done in 32 bits.
  auto png = engine::png::encode_rgba(image.pixels.get(), image.width, image.height,
                                      static_cast<size_t>(image.width) * 4);
  if (!png.ok()) return png.error().text;
  return InlinePng{std::move(png).value(), image.width, image.height};
}

// --- Commands -----------------------------------------------------------------

namespace {
using commands::Args;
using commands::Supplied;
}  // namespace

// Lets a.record<RenderOptions>("options") in the render_page command decode its argument through
// read_render_options.
KAVRO_RECORD_READER(RenderOptions, [](const json& v) -> std::any { return read_render_options(v); });

KAVRO_COMMAND(render_page, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(RenderedPage page, render_page(a.text("path"), a.u32("pageIndex"), a.record<RenderOptions>("options")));
  return page.to_json();
});

KAVRO_COMMAND(get_page_dimensions, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(PageDimensions d, get_page_dimensions(a.text("path"), a.u32("pageIndex")));
  return d.to_json();
});

// Takes the scale as a plain argument, not inside an options record as render_page does, and
// answers with the validated output path.
KAVRO_COMMAND(export_page_image, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(std::string out, export_page_image(a.text("path"), a.u32("pageIndex"), a.f32("scale"), a.text("outputPath")));
  return json(out);
});

}  // namespace kavro_desktop_lib::pdf::render
