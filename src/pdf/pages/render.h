// Pages as pictures and their sizes: the render_page, get_page_dimensions and
// export_page_image commands (bodies callable from native code, e.g. batch),
// the RenderOptions record, and render_page_inline for callers that already
// hold an open PDFium document (document comparison).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/error.h"
#include "engine/handles.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::pdf::render {

// Argument `options` of render_page: {"scale": n} or [n]; other keys ignored.
struct RenderOptions {
  float scale = 1.0f;
};
// The record reader (throws decode::DecodeError with the reader's text).
RenderOptions read_render_options(const nlohmann::json& v);

struct RenderedPage {
  std::string data;  // the PNG in standard Base64
  uint32_t width = 0, height = 0, page_index = 0;
  nlohmann::json to_json() const;
};

struct PageDimensions {
  float width = 0, height = 0;  // points, as PDFium reports them
  nlohmann::json to_json() const;
};

Result<RenderedPage> render_page(const std::string& path, uint32_t page_index, const RenderOptions& options);
Result<PageDimensions> get_page_dimensions(const std::string& path, uint32_t page_index);
// Renders page `page_index` of `path` at `scale` and writes the PNG to
// `output_path` (replaced atomically); answers the canonical output path.
// The file is written only on success.
Result<std::string> export_page_image(const std::string& path, uint32_t page_index, float scale,
                                      const std::string& output_path);

// The PNG file of page `page_index` of the validated path `path` as
// export_page_image writes it (engine/png.h's file form), with its errors.
Result<std::string> page_image_file(const std::string& path, uint32_t page_index, float scale);
// The same job for an engine helper: its operation and arguments (the
// answer carries the PNG bytes, or export_page_image's error).
engine_pool::HelperJob page_image_file_job(const std::string& path, uint32_t page_index, float scale);
// "Scrittura file fallita: {}", the error of a page image that cannot be
// written.
KavroError page_image_write_error(const KavroError& cause);

struct InlinePng {
  std::string png;
  uint32_t width = 0, height = 0;
};
// Renders page `page_index` of an open document at `scale` with the same
// settings as render_page and the same size limits; neither opens nor closes
// the document. The error is the failing layer's text.
kavro_pdf_engine::Expected<InlinePng, std::string> render_page_inline(const kavro_pdf_engine::Document& doc,
                                                                      uint32_t page_index, float scale);

// The same two steps for a caller whose document an engine helper opens by
// its path (nullopt: no pool installed, the caller opens it in process). The
// page count, or the opening error's text:
std::optional<kavro_pdf_engine::Expected<int, std::string>> page_count_in_helper(const std::string& path);
// render_page_inline of page `page_index` of the document at `path`:
std::optional<kavro_pdf_engine::Expected<InlinePng, std::string>> render_page_inline_in_helper(const std::string& path,
                                                                                              uint32_t page_index,
                                                                                              float scale);
// The same as a job for engine_pool::spread_jobs, and its answer read.
engine_pool::HelperJob page_inline_job(const std::string& path, uint32_t page_index, float scale);
kavro_pdf_engine::Expected<InlinePng, std::string> page_inline_of(engine_pool::Frame& answer);

// A 32-bit float as the JSON number of its shortest decimal form (595.2756,
// not 595.2755737304688).
nlohmann::json f32_json(float v);

}  // namespace kavro_desktop_lib::pdf::render
