#include "src/pdf/text/pdfium_text.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace kavro_desktop_lib::pdf::text::detail {

KavroError pdfium_unavailable() { return KavroError::pdf_coded("pdfium_unavailable", "PDFium non disponibile"); }

KavroError pdf_error(const kavro_pdf_engine::PdfiumError& e) { return KavroError::pdf(e.text); }

Result<OpenPage> open_page(const Pdfium& api, const std::string& path, uint32_t page_index) {
  auto doc = kavro_pdf_engine::Document::open_file(api, path);
  if (!doc) return pdf_error(doc.error());
  int index = page_index > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(page_index);
  auto page = doc->load_page(index);
  if (!page) return pdf_error(page.error());
  return OpenPage{std::move(doc).value(), std::move(page).value()};
}

Result<OpenTextPage> open_text_page(const Pdfium& api, const std::string& path, uint32_t page_index) {
  KAVRO_TRY(auto open, open_page(api, path, page_index));
  auto tp = kavro_pdf_engine::TextPage::load(open.page);
  if (!tp) return pdf_error(tp.error());
  return OpenTextPage{std::move(open.doc), std::move(open.page), std::move(tp).value()};
}

std::string bounded_text(const Pdfium& api, papi::FPDF_TEXTPAGE tp, double left, double top, double right,
                         double bottom) {
  int n = api.FPDFText_GetBoundedText(tp, left, top, right, bottom, nullptr, 0);
  if (n <= 0) return {};
  std::u16string buf(static_cast<size_t>(n) + 1, u'\0');
  int got = api.FPDFText_GetBoundedText(tp, left, top, right, bottom, reinterpret_cast<unsigned short*>(buf.data()),
                                        n + 1);
  if (got <= 0) return {};
  buf.resize(std::min(static_cast<size_t>(got), buf.size()));
  auto utf8 = kavro_pdf_engine::utf16le_to_utf8(buf);
  if (utf8) return *utf8;
  // An unpaired surrogate: drop it rather than lose the page's text.
  std::u16string clean;
  for (size_t i = 0; i < buf.size(); ++i) {
    char16_t c = buf[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < buf.size() && buf[i + 1] >= 0xDC00 && buf[i + 1] <= 0xDFFF) {
      clean += c;
      clean += buf[++i];
    } else if (c < 0xD800 || c > 0xDFFF) {
      clean += c;
    }
  }
  return kavro_pdf_engine::utf16le_to_utf8(clean).value_or(std::string());
}

Box page_text_rect(const Pdfium& api, papi::FPDF_PAGE page) {
  Box r{0, 0, api.FPDF_GetPageWidthF(page), api.FPDF_GetPageHeightF(page)};
  float l, b, rr, t;
  if (api.FPDFPage_GetMediaBox(page, &l, &b, &rr, &t)) {
    r.left = std::min({r.left, l, rr});
    r.right = std::max({r.right, l, rr});
    r.bottom = std::min({r.bottom, b, t});
    r.top = std::max({r.top, b, t});
  }
  return r;
}

std::optional<Box> object_box(const Pdfium& api, papi::FPDF_PAGEOBJECT obj) {
  papi::FS_QUADPOINTSF q;
  if (!api.FPDFPageObj_GetRotatedBounds(obj, &q)) return std::nullopt;
  return Box{std::min({q.x1, q.x2, q.x3, q.x4}), std::min({q.y1, q.y2, q.y3, q.y4}),
             std::max({q.x1, q.x2, q.x3, q.x4}), std::max({q.y1, q.y2, q.y3, q.y4})};
}

std::optional<std::string> text_object_text(const Pdfium& api, papi::FPDF_PAGEOBJECT obj, papi::FPDF_TEXTPAGE tp) {
  unsigned long bytes = api.FPDFTextObj_GetText(obj, tp, nullptr, 0);
  if (bytes == 0) return std::nullopt;
  std::u16string buf((bytes + 1) / 2, u'\0');
  unsigned long got = api.FPDFTextObj_GetText(obj, tp, reinterpret_cast<papi::FPDF_WCHAR*>(buf.data()), bytes);
  if (got == 0) return std::nullopt;
  return kavro_pdf_engine::utf16le_to_utf8(buf);
}

std::string text_object_font_name(const Pdfium& api, papi::FPDF_PAGEOBJECT obj) {
  papi::FPDF_FONT font = api.FPDFTextObj_GetFont(obj);
  if (!font) return {};
  size_t n = api.FPDFFont_GetBaseFontName(font, nullptr, 0);
  if (n == 0) return {};
  std::string name(n, '\0');
  size_t got = api.FPDFFont_GetBaseFontName(font, name.data(), n);
  if (got == 0) return {};
  name.resize(std::min(got, n));
  while (!name.empty() && name.back() == '\0') name.pop_back();
  return name;
}

}  // namespace kavro_desktop_lib::pdf::text::detail
