// Small readers over the PDFium binding that the text commands share: text
// of a rectangle, of a text object, a base font name, an object's box, and
// the errors the commands answer. Every function here must be called with
// the PDFium lock held (bindings::PdfiumGuard).
#pragma once

#include <optional>
#include <string>

#include "engine/bindings.h"
#include "engine/error.h"
#include "engine/handles.h"
#include "src/result.h"

namespace kavro_desktop_lib::pdf::text::detail {

using kavro_pdf_engine::bindings::Pdfium;
namespace papi = kavro_pdf_engine::pdfium_api;

// "pdfium_unavailable" / "PDFium non disponibile" (kind "pdf").
KavroError pdfium_unavailable();
// The PDFium layer's text, carried into KavroError::Pdf.
KavroError pdf_error(const kavro_pdf_engine::PdfiumError& e);

// A document opened from `path` and one of its pages.
struct OpenPage {
  kavro_pdf_engine::Document doc;
  kavro_pdf_engine::Page page;
};
Result<OpenPage> open_page(const Pdfium& api, const std::string& path, uint32_t page_index);

// The same with the page's text page loaded (its failure is an error too).
struct OpenTextPage {
  kavro_pdf_engine::Document doc;
  kavro_pdf_engine::Page page;
  kavro_pdf_engine::TextPage text;
};
Result<OpenTextPage> open_text_page(const Pdfium& api, const std::string& path, uint32_t page_index);

struct Box {
  float left, bottom, right, top;
};

// The text PDFium finds inside the rectangle, as UTF-8.
std::string bounded_text(const Pdfium& api, papi::FPDF_TEXTPAGE tp, double left, double top, double right,
                         double bottom);

// The rectangle whose text is "the page's text": (0, 0, width, height) as
// PDFium measures the page, widened to the media box, so text of rotated
// pages and of pages whose box does not start at the origin is not cut off.
Box page_text_rect(const Pdfium& api, papi::FPDF_PAGE page);

// The smallest upright box holding an object's rotated bounds.
std::optional<Box> object_box(const Pdfium& api, papi::FPDF_PAGEOBJECT obj);

// A text object's text (FPDFTextObj_GetText), or nothing when unreadable.
std::optional<std::string> text_object_text(const Pdfium& api, papi::FPDF_PAGEOBJECT obj, papi::FPDF_TEXTPAGE tp);

// The base font name of a text object's font ("" when unreadable). The font
// handle belongs to the text object: it is never closed here.
std::string text_object_font_name(const Pdfium& api, papi::FPDF_PAGEOBJECT obj);

}  // namespace kavro_desktop_lib::pdf::text::detail
