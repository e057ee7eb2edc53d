/*
 * Walks a page's annotations and turns each visible, filled-in form widget into a text with a box
 * and a font size. The document supplies the form environment, which is attached to the page
 * before its fields are queried. Unsupported field types, unchecked boxes and blank values all end
 * as an empty or all-space text, and a single test drops them. The caller holds the PDFium lock,
 * because the raw calls here take none.
 */
#include "engine/form_values.h"

#include <algorithm>
#include <memory>

namespace kavro_pdf_engine {

namespace {

using namespace pdfium_api;

// Values longer than this are cut: a field's text fits on its page.
constexpr unsigned long kMaxValueBytes = 1 << 20;

std::string field_value(const bindings::Pdfium& api, FPDF_FORMHANDLE form, FPDF_ANNOTATION annot) {
  const unsigned long bytes = api.FPDFAnnot_GetFormFieldValue(form, annot, nullptr, 0);
  // The length counts bytes with the two-byte terminator, so 2 means an empty value. A length over
  // the limit also returns an empty text, and the caller then leaves the widget out.
  if (bytes <= 2 || bytes > kMaxValueBytes) return {};
  std::u16string units(bytes / 2, u'\0');
  // The second call must report the same length as the first, otherwise the buffer is not used.
  if (api.FPDFAnnot_GetFormFieldValue(form, annot, reinterpret_cast<FPDF_WCHAR*>(units.data()), bytes) != bytes)
    return {};
  std::string text = utf16le_to_utf8(units).value_or(std::string());
  // A multi-line field's lines read on as one.
  for (char& c : text)
    if (c == '\r' || c == '\n' || c == '\t') c = ' ';
  return text;
}

}  // namespace

std::vector<FormValue> form_values(const bindings::Pdfium& api, const Document& doc, Page& page) {
  std::vector<FormValue> out;
  FPDF_FORMHANDLE form = doc.has_form() ? doc.form_handle() : nullptr;
  if (!form) return out;
  page.attach_form(form);
  const int count = api.FPDFPage_GetAnnotCount(page.get());
  for (int i = 0; i < count; ++i) {
    const auto close = [&api](FPDF_ANNOTATION a) { api.FPDFPage_CloseAnnot(a); };
    // The deleter closes the annotation on every continue below; unique_ptr does not call it for a
    // null handle.
    std::unique_ptr<fpdf_annotation_t, decltype(close)> annot(api.FPDFPage_GetAnnot(page.get(), i), close);
    if (!annot || api.FPDFAnnot_GetSubtype(annot.get()) != FPDF_ANNOT_WIDGET) continue;
    if (api.FPDFAnnot_GetFlags(annot.get()) & (FPDF_ANNOT_FLAG_HIDDEN | FPDF_ANNOT_FLAG_NOVIEW)) continue;
    FormValue v;
    switch (api.FPDFAnnot_GetFormFieldType(form, annot.get())) {
      case FPDF_FORMFIELD_TEXTFIELD:
      case FPDF_FORMFIELD_COMBOBOX:
      case FPDF_FORMFIELD_LISTBOX:
        v.text = field_value(api, form, annot.get());
        break;
      case FPDF_FORMFIELD_CHECKBOX:
      case FPDF_FORMFIELD_RADIOBUTTON:
        if (api.FPDFAnnot_IsChecked(form, annot.get())) v.text = "\u2612";
        break;
      default:
        break;
    }
    // Also true for an empty text. Line breaks have already become spaces, so a value of "\r\n" is
    // dropped here as well.
    if (v.text.find_first_not_of(' ') == std::string::npos) continue;
    FS_RECTF r;
    if (!api.FPDFAnnot_GetRect(annot.get(), &r)) continue;
    // The corners may come in either order: left 200 and right 100 become 100 and 200.
    v.left = std::min(r.left, r.right), v.right = std::max(r.left, r.right);
    v.bottom = std::min(r.bottom, r.top), v.top = std::max(r.bottom, r.top);
    // The negated comparison also catches NaN, which a plain "< 0" would let through.
    if (!api.FPDFAnnot_GetFontSize(form, annot.get(), &v.font_size) || !(v.font_size >= 0)) v.font_size = 0;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace kavro_pdf_engine
