// Small readers over the PDFium binding that the text commands share: text
// of a rectangle, of a text object, a base font name, an object's box, and
// the errors the commands answer. Every function here must be called with
// the PDFium lock held (bindings::PdfiumGuard).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/bindings.h"
#include "engine/error.h"
#include "engine/handles.h"
#include "src/pdf/document/page_geometry.h"
#include "src/util/result.h"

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

// The page as PDFium shows it: its bounding box (the crop box clipped to the
// media box, inherited entries included) and its /Rotate. The frame the text
// commands answer their rectangles in (page_geometry's display points).
page_geometry::PageFrame page_frame(const Pdfium& api, papi::FPDF_PAGE page);
// A box in user space as display points of the frame, and back.
Box to_display(const page_geometry::PageFrame& frame, const Box& b);
Box to_user(const page_geometry::PageFrame& frame, const Box& b);

// The text PDFium finds inside the rectangle, as UTF-8.
std::string bounded_text(const Pdfium& api, papi::FPDF_TEXTPAGE tp, double left, double top, double right,
                         double bottom);

// Every character of a text page (PDFium's generated spaces and line breaks
// included) as the bounded-text reading sees it: code, box and baseline.
struct PageChars {
  std::vector<char32_t> code;
  std::vector<float> left, bottom, right, top, origin_x, origin_y;
  std::vector<bool> readable;  // box and origin could both be read
  // For the rectangle reads: how many non-space characters come before
  // each one, and the characters whose boxes reach into each band of
  // kBand points of height (from `band_base` up).
  std::vector<uint32_t> nonspace_before;
  static constexpr float kBand = 8.0f;
  float band_base = 0;
  std::vector<std::vector<uint32_t>> bands;
  size_t size() const { return code.size(); }
};
PageChars read_page_chars(const Pdfium& api, papi::FPDF_TEXTPAGE tp);

// Drops the spaces PDFium writes where kerning alone parts two letters of
// upright text (a TJ number, or a producer's move between the letters of a
// word): a space it adds is kept only where the advance of the letter before
// and the next letter's origin are at least kKerningSpace of the font size
// apart, as other readers (pdftotext) part words. A dropped space is left
// in place, with code 0 and unreadable, so the indices stay PDFium's.
inline constexpr float kKerningSpace = 0.15f;
void drop_kerning_spaces(const Pdfium& api, papi::FPDF_TEXTPAGE tp, PageChars& chars);

// What FPDFText_GetBoundedText answers for the rectangle, computed from the
// characters read once: a character belongs when its box and the rectangle
// overlap with a non-empty area; a space right after such a character is
// kept; a line break is written where the selected text resumes on another
// baseline after characters outside the rectangle. get_text_blocks reads
// every segment this way instead of asking PDFium to scan the whole page for
// each one; a test holds it equal to PDFium's answer. With `tab_before`
// (a count per character), a character is written after that many tabs,
// which take the place of the space before it.
std::string text_in_rect(const PageChars& chars, float left, float bottom, float right, float top,
                         const std::vector<uint8_t>* tab_before = nullptr);

// The rectangle whose text is "the page's text": (0, 0, width, height) as
// PDFium measures the page, widened to the visible box, the page's own media
// box and every character of the text page, so no text is cut off whatever
// the page's /Rotate, box origin, crop box or inherited boxes.
Box page_text_rect(const Pdfium& api, papi::FPDF_PAGE page, papi::FPDF_TEXTPAGE tp);

// The smallest upright box holding an object's rotated bounds.
std::optional<Box> object_box(const Pdfium& api, papi::FPDF_PAGEOBJECT obj);

// A text object's text (FPDFTextObj_GetText), or nothing when unreadable.
std::optional<std::string> text_object_text(const Pdfium& api, papi::FPDF_PAGEOBJECT obj, papi::FPDF_TEXTPAGE tp);

// The base font name of a text object's font ("" when unreadable). The font
// handle belongs to the text object: it is never closed here.
std::string text_object_font_name(const Pdfium& api, papi::FPDF_PAGEOBJECT obj);

// The font name of character `i` of a text page (FPDFText_GetFontInfo),
// "Helvetica" when PDFium gives none.
std::string char_font_name(const Pdfium& api, papi::FPDF_TEXTPAGE tp, int i);

}  // namespace kavro_desktop_lib::pdf::text::detail
