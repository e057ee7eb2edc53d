/*
 * Draws single PDF pages as PNG images and reads page sizes with PDFium, either in this process or
 * in an engine helper reached through the pool. A routed command first tries a helper; nullopt
 * means that wasn't possible, and the command body then does the same work in process. Both ways
 * meet in render_png, which opens the document, draws the page and encodes it. Helpers answer with
 * the size as JSON and the PNG as raw bytes, and the requesting side adds base64 or writes the
 * file. The inline functions form a second path, with a compact encoding and errors as plain text.
 */
#include "src/pdf/pages/render.h"

#include <charconv>
#include <cmath>

#include "engine/png.h"
#include "engine/render.h"
#include "src/command_surface.h"
#include "src/engine_pool/document_cache.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/path_guard.h"
#include "src/pdf/document/output_target.h"
#include "src/pdf/document/document.h"
#include "src/util/base64.h"
#include "src/util/fs_util.h"
#include "src/util/json_decode.h"

namespace kavro_desktop_lib::pdf::render {

namespace engine = kavro_pdf_engine;
using nlohmann::json;

// Gives a float the JSON number a reader expects, by way of its shortest decimal text. Widening
// 595.28f directly would give 595.280029296875; writing it as "595.28" and parsing that as a
// double keeps 595.28.
json f32_json(float v) {
  // NaN and infinity have no JSON number; nlohmann writes them as null.
  if (!std::isfinite(v)) return json(static_cast<double>(v));
  // The shortest text of a float is far below 64 characters, so to_chars can't run out of room
  // here.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return json(d);
}

// Accepts the record as an object, {"scale": 1.5}, or as a one-element array, [1.5]. Other keys of
// an object are ignored. Any other JSON type reaches invalid_type, which has to throw, since
// nothing is returned after it.
RenderOptions read_render_options(const json& v) {
  RenderOptions o;
  if (v.is_object()) {
    o.scale = decode::as_f32(decode::required_field(v, "scale"));
    return o;
  }
  if (v.is_array()) {
    if (v.size() != 1)
      throw decode::DecodeError("invalid length " + std::to_string(v.size()) +
                                ", expected struct RenderOptions with 1 element");
    o.scale = decode::as_f32(v[0]);
    return o;
  }
  decode::invalid_type(v, "struct RenderOptions");
}

// `data` is already base64 text here, put there by page_of.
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

namespace {

// The PNG of page `page_index` of an already validated path: the step that
// render_page and export_page_image share, in process or in an engine
// helper (which keeps the document open for the next page).
Result<engine::render::RenderedPng> render_png(const std::string& path, uint32_t page_index, float scale,
                                               engine::render::PngForm form, bool in_helper = false) {
  KAVRO_TRY(const auto* api, document::require_pdfium());
  engine::render::RgbaImage image;
  {
    // Declared before `doc`, so at the end of this block the document is let go while the guard is
    // still held. Moving the guard below `doc` would reverse that order.
    engine::bindings::PdfiumGuard guard;
    std::shared_ptr<const engine::Document> doc;
    // A helper takes the document from its cache and only drops its reference afterwards. In
    // process the file is opened anew for each call and closed at the end of the block.
    if (in_helper) {
      auto opened = engine_pool::helper_documents().open(*api, path);
      if (!opened.ok()) return KavroError::pdf(engine::PdfEngineError::load(opened.error().text).display());
      doc = std::move(opened).value();
    } else {
      auto opened = engine::Document::open_file(*api, path);
      if (!opened.ok()) return KavroError::pdf(engine::PdfEngineError::load(opened.error().text).display());
      doc = std::make_shared<const engine::Document>(std::move(opened).value());
    }
    auto rendered = engine::render::render_open_page(*doc, page_index, scale);
    if (!rendered.ok()) return KavroError::engine(rendered.error());
    image = std::move(rendered).value();
  }
  // Encoding needs only the copied-out pixels, so it runs after the guard is released and doesn't
  // hold up other PDFium work.
  auto png = engine::render::encode_page(image, form);
  if (!png.ok()) return KavroError::pdf(png.error().display());
  return std::move(png).value();
}

RenderedPage page_of(const engine::render::RenderedPng& png, uint32_t page_index) {
  return RenderedPage{base64::encode(png.png), png.width, png.height, page_index};
}

// Shared by the command body and its route, so both refuse, write and report alike. Returns the
// output path, which becomes the command's reply.
Result<std::string> write_png(const std::string& path, const std::string& output, const std::string& png) {
  // A PNG written over the PDF it was drawn from would replace the document.
  KAVRO_CHECK(convert::refuse_output_is_input(path, output));
  auto written = fs_util::write_file_atomic(output, png, fs_util::permission_limit({path}));
  if (!written.ok()) return page_image_write_error(written.error());
  return output;
}

// The keys must match those the render_png helper operation reads. `file` is true for
// PngForm::File and false for PngForm::Inline.
json render_job_args(const std::string& path, uint32_t page_index, float scale, engine::render::PngForm form) {
  return json{{"path", path}, {"pageIndex", page_index}, {"scale", scale}, {"file", form == engine::render::PngForm::File}};
}

}  // namespace

KavroError page_image_write_error(const KavroError& cause) {
  return KavroError::pdf("Scrittura file fallita: " + cause.message());
}

// Returns the PNG bytes and writes nothing. `path` must already be validated, because render_png
// doesn't check it.
Result<std::string> page_image_file(const std::string& path, uint32_t page_index, float scale) {
  KAVRO_TRY(auto png, render_png(path, page_index, scale, engine::render::PngForm::File));
  return std::move(png.png);
}

// Only describes the work of page_image_file as a helper job; the caller has to run it. The path
// must be validated beforehand here too.
engine_pool::HelperJob page_image_file_job(const std::string& path, uint32_t page_index, float scale) {
  return {"render_png", render_job_args(path, page_index, scale, engine::render::PngForm::File), {}};
}

// The in-process version: `in_helper` keeps its default of false, so the document is opened just
// for this page.
Result<RenderedPage> render_page(const std::string& path_text, uint32_t page_index, const RenderOptions& options) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(auto png, render_png(path, page_index, options.scale, engine::render::PngForm::Inline));
  return page_of(png, page_index);
}

Result<PageDimensions> get_page_dimensions(const std::string& path_text, uint32_t page_index) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(const auto* api, document::require_pdfium());
  // The guard comes before the document and the page, so both are destroyed while it is held.
  engine::bindings::PdfiumGuard guard;
  auto doc = engine::Document::open_file(*api, path);
  if (!doc.ok()) return KavroError::pdf(doc.error().text);
  // PDFium takes a signed page index. Without this test 3000000000 would be cast to -1294967296,
  // so it is answered as a page that can't be loaded.
  if (page_index > static_cast<uint32_t>(INT32_MAX))
    return KavroError::pdf("impossibile caricare la pagina " + std::to_string(page_index) + ": " +
                           engine::bindings::error_code_text(engine::pdfium_api::FPDF_ERR_PAGE));
  auto page = doc->load_page(static_cast<int>(page_index));
  if (!page.ok()) return KavroError::pdf(page.error().text);
  return PageDimensions{page->width(), page->height()};
}

Result<std::string> export_page_image(const std::string& path_text, uint32_t page_index, float scale,
                                      const std::string& output_text) {
  // Both paths are checked before the page is drawn, so a bad output path costs no rendering. The
  // test that output and input differ comes later, in write_png.
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  KAVRO_TRY(auto png, render_png(path, page_index, scale, engine::render::PngForm::File));
  return write_png(path, output, png.png);
}

// Works on a document the caller has opened and keeps alive. Errors are plain text instead of
// KavroError, so a helper can send them as an ordinary "error" field.
engine::Expected<InlinePng, std::string> render_page_inline(const engine::Document& doc, uint32_t page_index,
                                                            float scale) {
  // Lives outside the guarded block so that the encoding can use the pixels after the page and the
  // guard are gone. Rows are passed on without padding: 1000 pixels make a row of 4000 bytes.
  engine::render::RgbaImage image;
  {
    engine::bindings::PdfiumGuard guard;
    if (page_index > static_cast<uint32_t>(INT32_MAX))
      return "impossibile caricare la pagina " + std::to_string(page_index) + ": " +
             engine::bindings::error_code_text(engine::pdfium_api::FPDF_ERR_PAGE);
    auto page = doc.load_page(static_cast<int>(page_index));
    if (!page.ok()) return page.error().text;
    uint32_t width = engine::render::scaled_pixels_u32(page->width(), scale);
    uint32_t height = engine::render::scaled_pixels_u32(page->height(), scale);
    // The scaled size is checked before anything is drawn, so an unusable scale ends in an error
    // text.
    auto valid = engine::render::validate_render_dimensions(width, height);
    if (!valid.ok()) return valid.error().display();
    auto rendered = engine::render::render_rgba(doc, page.value(), width, height);
    if (!rendered.ok()) return rendered.error().text;
    image = std::move(rendered).value();
  }
  // Read back as RGBA by the comparison: the smallest colour type gives the
  // same pixels for far less deflate work.
  auto png = engine::png::encode_rgba_compact(image.pixels.get(), image.width, image.height,
                                              static_cast<size_t>(image.width) * 4);
  if (!png.ok()) return png.error().text;
  return InlinePng{std::move(png).value(), image.width, image.height};
}

namespace {

// The text of a failed helper answer (its error payload's message).
std::string failure_text(const engine_pool::Frame& answer) {
  // An answer that isn't an object yields a null payload, which fails the next test. Whatever
  // lacks a text under value.message is reported as a crashed helper.
  const json& v = answer.value.is_object() ? answer.value.value("value", json()) : json();
  if (v.is_object() && v.contains("message") && v["message"].is_string()) return v["message"].get<std::string>();
  return engine_pool::kHelperCrashedText;
}

}  // namespace

// Answers {"pages": n} or {"error": text}.
KAVRO_HELPER_OP(inline_page_count, [](const json& job, const std::string&) -> engine_pool::Frame {
  auto api = document::require_pdfium();
  if (!api.ok()) return engine_pool::error_frame(api.error());
  auto doc = engine_pool::helper_documents().open(*api.value(), job.at("path").get<std::string>());
  // A document that can't be opened is still an ok frame, with an "error" key, whereas missing
  // PDFium is an error frame. page_count_in_helper has to check for both.
  if (!doc.ok()) return engine_pool::ok_frame(json{{"error", doc.error().text}});
  return engine_pool::ok_frame(json{{"pages", doc.value()->page_count()}});
});

// Answers {"width", "height"} with the PNG bytes, or {"error": text}.
KAVRO_HELPER_OP(inline_png, [](const json& job, const std::string&) -> engine_pool::Frame {
  auto api = document::require_pdfium();
  if (!api.ok()) return engine_pool::error_frame(api.error());
  auto doc = engine_pool::helper_documents().open(*api.value(), job.at("path").get<std::string>());
  if (!doc.ok()) return engine_pool::ok_frame(json{{"error", doc.error().text}});
  auto png = render_page_inline(*doc.value(), job.at("pageIndex").get<uint32_t>(), job.at("scale").get<float>());
  if (!png.ok()) return engine_pool::ok_frame(json{{"error", png.error()}});
  // The PNG travels beside the JSON as raw bytes, which avoids the third that base64 would add to
  // its size.
  return engine_pool::ok_frame(json{{"width", png->width}, {"height", png->height}}, std::move(png->png));
});

// Has three outcomes: nullopt when no helper could be asked, so the caller must count by itself;
// an error text when the helper or the document failed; otherwise the page count.
std::optional<engine::Expected<int, std::string>> page_count_in_helper(const std::string& path) {
  auto answer = engine_pool::run_job("inline_page_count", json{{"path", path}});
  if (!answer) return std::nullopt;
  commands::Reply reply = engine_pool::reply_of(*answer);
  if (!reply.ok) return failure_text(*answer);
  // Must come before "pages" is read: an error answer has no such key and would otherwise pass as
  // a document of 0 pages.
  if (reply.value.contains("error")) return reply.value.value("error", std::string());
  return reply.value.value("pages", 0);
}

// The request half of render_page_inline_in_helper, kept apart so that a caller can run the job
// its own way and give the answer to page_inline_of.
engine_pool::HelperJob page_inline_job(const std::string& path, uint32_t page_index, float scale) {
  return {"inline_png", json{{"path", path}, {"pageIndex", page_index}, {"scale", scale}}, {}};
}

// Moves the PNG bytes out of `answer`, so it can be used once per answer.
engine::Expected<InlinePng, std::string> page_inline_of(engine_pool::Frame& answer) {
  commands::Reply reply = engine_pool::reply_of(answer);
  if (!reply.ok) return failure_text(answer);
  if (reply.value.contains("error")) return reply.value.value("error", std::string());
  return InlinePng{std::move(answer.bytes), reply.value.value("width", 0u), reply.value.value("height", 0u)};
}

// The outer optional tells whether a helper answered at all, the inner value whether the page
// could be drawn.
std::optional<engine::Expected<InlinePng, std::string>> render_page_inline_in_helper(const std::string& path,
                                                                                    uint32_t page_index, float scale) {
  auto job = page_inline_job(path, page_index, scale);
  auto answer = engine_pool::run_job(job.op, std::move(job.args));
  if (!answer) return std::nullopt;
  return page_inline_of(*answer);
}

// --- Commands -----------------------------------------------------------------

namespace {
using commands::Args;
using commands::Reply;
using commands::Supplied;

// Renders in an engine helper: the pixels come back as raw PNG bytes.
// nullopt: no pool; otherwise the PNG or the reply to answer as it is.
std::optional<engine::Expected<engine::render::RenderedPng, Reply>> render_in_helper(const std::string& path,
                                                                                   uint32_t page_index, float scale,
                                                                                   engine::render::PngForm form) {
  auto answer = engine_pool::run_job("render_png", render_job_args(path, page_index, scale, form));
  if (!answer) return std::nullopt;
  Reply reply = engine_pool::reply_of(*answer);
  // The helper's failure is already a complete reply, so it goes back to the caller untouched.
  if (!reply.ok) return reply;
  const json& v = reply.value;
  return engine::render::RenderedPng{std::move(answer->bytes), v.value("width", 0u), v.value("height", 0u)};
}

// Gives an error met while routing the reply form of a failed command.
Reply failure(const KavroError& e) { return Reply{false, e.to_json()}; }

// A render routed to the helpers: the arguments as the body decodes them and
// the checked document path, or the reply the body would give to a bad call.
// nullopt: no pool, the body runs in process.
struct RoutedCall {
  Args args;
  // The path as path_guard returned it. Routes must use this one and not the raw "path" argument
  // still held in `args`.
  std::string path;
};
std::optional<engine::Expected<RoutedCall, Reply>> routed_call(const commands::CommandEntry& entry,
                                                               const commands::Payload& payload) {
  // Without a pool or a decoded payload nothing is judged here; the command is left to its body.
  if (!engine_pool::shared() || !payload.value) return std::nullopt;
  std::string surface_error;
  auto a = commands::decode_args(entry, payload, &surface_error);
  // Argument errors are answered as a bare JSON string, unlike path errors, which use the
  // KavroError object.
  if (!a.ok()) return Reply{false, json(surface_error)};
  auto path = path_guard::validate_read_path(a->text("path"));
  if (!path.ok()) return failure(path.error());
  return RoutedCall{std::move(a).value(), path.value()};
}

}  // namespace

KAVRO_HELPER_OP(render_png, [](const json& job, const std::string&) -> engine_pool::Frame {
  // A job without "file" is encoded in the Inline form.
  const auto form = job.value("file", false) ? engine::render::PngForm::File : engine::render::PngForm::Inline;
  auto png = render_png(job.at("path").get<std::string>(), job.at("pageIndex").get<uint32_t>(),
                        job.at("scale").get<float>(), form, true);
  // Unlike the inline operations, every failure here is an error frame, so the requester needs
  // only the reply's ok flag.
  if (!png.ok()) return engine_pool::error_frame(png.error());
  return engine_pool::ok_frame(json{{"width", png->width}, {"height", png->height}}, std::move(png->png));
});

// Lets the render_page body and its route read "options" through the same decoder, so both accept
// the same shapes.
KAVRO_RECORD_READER(RenderOptions, [](const json& v) -> std::any { return read_render_options(v); });

KAVRO_COMMAND(render_page, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(RenderedPage page, render_page(a.text("path"), a.u32("pageIndex"), a.record<RenderOptions>("options")));
  return page.to_json();
});

KAVRO_COMMAND_ROUTE(render_page, [](const commands::CommandEntry& entry, const commands::Payload& payload,
                                     const Supplied&) -> std::optional<Reply> {
  // Unpacked in three steps: nullopt hands over to the body, an inner error is the final reply,
  // and a value means that arguments and path are good.
  auto call = routed_call(entry, payload);
  if (!call) return std::nullopt;
  if (!call->ok()) return call->error();
  // These names refer into `call`, which therefore has to outlive them.
  const auto& [a, path] = call->value();
  const uint32_t index = a.u32("pageIndex");
  auto png = render_in_helper(path, index, a.record<RenderOptions>("options").scale, engine::render::PngForm::Inline);
  // Possible even though routed_call saw a pool. Nothing has been answered yet, so the body can
  // still do the whole job.
  if (!png) return std::nullopt;
  if (!png->ok()) return png->error();
  // The base64 text is made here from the helper's raw bytes, by the same page_of the in-process
  // body uses.
  return Reply{true, page_of(png->value(), index).to_json()};
});

KAVRO_COMMAND(get_page_dimensions, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(PageDimensions d, get_page_dimensions(a.text("path"), a.u32("pageIndex")));
  return d.to_json();
});
KAVRO_HELPER_COMMAND(get_page_dimensions);

KAVRO_COMMAND(export_page_image, [](const Args& a, const Supplied&) -> Result<json> {
  // The reply is the validated output path, which can differ from the text the caller sent.
  KAVRO_TRY(std::string out, export_page_image(a.text("path"), a.u32("pageIndex"), a.f32("scale"), a.text("outputPath")));
  return json(out);
});
KAVRO_FILE_WRITER(export_page_image);

KAVRO_COMMAND_ROUTE(export_page_image, [](const commands::CommandEntry& entry, const commands::Payload& payload,
                                           const Supplied&) -> std::optional<Reply> {
  auto call = routed_call(entry, payload);
  if (!call) return std::nullopt;
  if (!call->ok()) return call->error();
  const auto& [a, path] = call->value();
  // Checked before the helper is asked, so a bad output path is refused without drawing the page,
  // as in export_page_image.
  auto output = path_guard::validate_write_path(a.text("outputPath"));
  if (!output.ok()) return failure(output.error());
  auto png = render_in_helper(path, a.u32("pageIndex"), a.f32("scale"), engine::render::PngForm::File);
  // No file has been written at this point, so letting the body start over can't produce a second
  // write.
  if (!png) return std::nullopt;
  if (!png->ok()) return png->error();
  // The helper only draws; the file is written in this process, after the check that it doesn't
  // replace the source document.
  auto written = write_png(path, output.value(), png->value().png);
  if (!written.ok()) return failure(written.error());
  return Reply{true, json(written.value())};
});

}  // namespace kavro_desktop_lib::pdf::render
