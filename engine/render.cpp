/*
 * Draws one page of a PDF into memory through PDFium and turns the pixels into PNG bytes. A
 * request opens the document, checks the page index and the scaled size, and only then allocates a
 * buffer and draws into it; encoding follows once the document is closed. The PDFium guard is
 * taken again at each level of the drawing calls on the same thread, so it has to be re-entrant.
 * PDFium's error texts are carried into engine errors on the way up.
 */
#include "engine/render.h"

#include <cmath>

#include "engine/png.h"

namespace kavro_pdf_engine::render {

using bindings::PdfiumGuard;

EngineResult<Done> validate_render_dimensions(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0)
    return PdfEngineError::load("Invalid render dimensions " + std::to_string(width) + "x" + std::to_string(height) +
                                ": must be at least 1x1");
  // Both limits are needed: 10000x10000 passes the side test but its 100000000 pixels are refused,
  // while 8000x8000 is exactly 64000000 and passes.
  if (width > MAX_RENDER_SIDE || height > MAX_RENDER_SIDE ||
      static_cast<uint64_t>(width) * height > MAX_RENDER_PIXELS)
    return PdfEngineError::render_dimensions(width, height, MAX_RENDER_SIDE, MAX_RENDER_PIXELS);
  return Done{};
}

uint32_t scaled_pixels_u32(float points, float scale) {
  float product = points * scale;
  // Casting NaN or an out-of-range float to an integer is undefined, so those cases are settled
  // before the cast. In range, 595.5 points at scale 1.5 give 893.25 and so 893; a product of 0.9
  // gives 0, which the size check then refuses.
  if (std::isnan(product) || product <= 0.0f) return 0;
  // As a float this constant rounds up to 4294967296, so >= catches exactly the values the cast
  // could not hold.
  if (product >= 4294967295.0f) return 4294967295u;
  return static_cast<uint32_t>(product);
}

PdfiumResult<RgbaImage> render_rgba(const Document& doc, Page& page, uint32_t width, uint32_t height) {
  // PDFium takes the sides and the stride as int, so width * 4 and height must each fit in 31
  // bits.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF)
    return PdfiumError{"impossibile creare una bitmap di " + std::to_string(width) + "x" + std::to_string(height) + " pixel"};
  const Pdfium& api = doc.api();
  RgbaImage image;
  const size_t stride = static_cast<size_t>(width) * 4;
  image.pixels.reset(new (std::nothrow) uint8_t[stride * height]);
  if (!image.pixels)
    return PdfiumError{"memoria insufficiente per una bitmap di " + std::to_string(width) + "x" + std::to_string(height) + " pixel"};
  image.width = width;
  image.height = height;

  // Taken before the bitmap is made, so the bitmap is destroyed while the lock is still held. The
  // pixel buffer is declared earlier still and outlives the bitmap that points into it.
  PdfiumGuard guard;
  // PDFium draws straight into our buffer: no copy after the render.
  auto bitmap = Bitmap::create(api, static_cast<int>(width), static_cast<int>(height), FPDFBitmap_BGRA,
                               image.pixels.get(), static_cast<int>(stride));
  if (!bitmap.ok()) return bitmap.error();
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  // The new buffer is uninitialised and a page need not paint all of its area. White has the same
  // value in each channel, so byte order does not matter here.
  api.FPDFBitmap_FillRect(bitmap->get(), 0, 0, w, h, 0xFFFFFFFF);
  FPDF_FORMHANDLE form = doc.has_form() ? doc.form_handle() : nullptr;
  if (form) page.attach_form(form);
  api.FPDF_RenderPageBitmap(bitmap->get(), page.get(), 0, 0, w, h, 0, RENDER_FLAGS);
  // The same rectangle and flags as the page draw keep the fields aligned with the page and in the
  // same channel order.
  if (form) api.FPDF_FFLDraw(form, bitmap->get(), page.get(), 0, 0, w, h, 0, RENDER_FLAGS);
  return image;
}

EngineResult<RgbaImage> render_open_page(const Document& doc, uint32_t index, float scale) {
  PdfiumGuard guard;
  int count = doc.page_count();
  // A negative count would become a huge number in the cast below; as 0 it makes the index check
  // refuse every index.
  if (count < 0) count = 0;
  if (index >= static_cast<uint32_t>(count)) return PdfEngineError::invalid_page_index(index, static_cast<uint32_t>(count));
  auto page = doc.load_page(static_cast<int>(index));
  if (!page.ok()) return PdfEngineError::load(page.error().text);
  uint32_t width = scaled_pixels_u32(page->width(), scale);
  uint32_t height = scaled_pixels_u32(page->height(), scale);
  // Must come before render_rgba, which allocates whatever size it is given.
  auto valid = validate_render_dimensions(width, height);
  if (!valid.ok()) return valid.error();
  auto rendered = render_rgba(doc, page.value(), width, height);
  if (!rendered.ok()) return PdfEngineError::load(rendered.error().text);
  return std::move(rendered).value();
}

EngineResult<RenderedPng> encode_page(const RgbaImage& image, PngForm form) {
  const size_t stride = static_cast<size_t>(image.width) * 4;
  auto png = form == PngForm::File ? png::encode_rgba_file(image.pixels.get(), image.width, image.height, stride)
                                   : png::encode_rgba(image.pixels.get(), image.width, image.height, stride);
  if (!png.ok()) return PdfEngineError::write(png.error().text);
  return RenderedPng{std::move(png).value(), image.width, image.height};
}

EngineResult<RenderedPng> render_page_with_bindings(const bindings::Pdfium& api, const std::string& path,
                                                    uint32_t index, float scale, PngForm form) {
  // Declared outside the block so that the pixels outlive the document and the lock.
  RgbaImage image;
  {
    // First in the block, so on each way out, early returns included, the document closes before
    // the lock is released.
    PdfiumGuard guard;
    auto doc = Document::open_file(api, path);
    if (!doc.ok()) return PdfEngineError::load(doc.error().text);
    auto rendered = render_open_page(doc.value(), index, scale);
    if (!rendered.ok()) return rendered.error();
    image = std::move(rendered).value();
  }
  // Page and document are closed; encode without holding the PDFium lock.
  return encode_page(image, form);
}

}  // namespace kavro_pdf_engine::render
