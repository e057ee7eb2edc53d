// Page rendering on PDFium: one page of a PDF file to PNG bytes within fixed
// size limits (the render_page and export_page_image commands), and the
// shared step that draws an open page into RGBA pixels.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/bindings.h"
#include "engine/error.h"
#include "engine/handles.h"

namespace kavro_pdf_engine::render {

// At most this many pixels per side and in all.
inline constexpr uint32_t MAX_RENDER_SIDE = 10000;
inline constexpr uint64_t MAX_RENDER_PIXELS = 64000000;

// Render flags: annotations, and bytes in R, G, B, A order.
inline constexpr int RENDER_FLAGS = FPDF_ANNOT | FPDF_REVERSE_BYTE_ORDER;

// Refuses 0 on either side ("Invalid render dimensions WxH: must be at least
// 1x1") and sizes beyond the limits (exactly the limits pass).
EngineResult<Done> validate_render_dimensions(uint32_t width, uint32_t height);

// points x scale truncated toward zero, saturating: NaN or negative gives 0.
uint32_t scaled_pixels_u32(float points, float scale);

struct RgbaImage {
  std::unique_ptr<uint8_t[]> pixels;  // height rows of width * 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
};

// Draws `page` of `doc` into a white width x height RGBA picture: the page
// with its annotations, then the document's form fields on top when it has
// an interactive form. No size check; the caller chooses the size.
PdfiumResult<RgbaImage> render_rgba(const Document& doc, Page& page, uint32_t width, uint32_t height);

struct RenderedPng {
  std::string png;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The two PNG forms (engine/png.h): the viewer's inline renders, and page
// images written as files.
enum class PngForm { Inline, File };

// Checks the page index and the size limits of page `index` of an open
// document and renders it at `scale` pixels per point (under the lock).
EngineResult<RgbaImage> render_open_page(const Document& doc, uint32_t index, float scale);
// A rendered page as PNG of `form`; call it outside the PDFium lock.
EngineResult<RenderedPng> encode_page(const RgbaImage& image, PngForm form);

// Loads `path` (no password), then render_open_page and encode_page.
EngineResult<RenderedPng> render_page_with_bindings(const bindings::Pdfium& api, const std::string& path,
                                                    uint32_t index, float scale, PngForm form = PngForm::Inline);

}  // namespace kavro_pdf_engine::render
