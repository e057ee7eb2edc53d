// The values of a page's filled-in form fields where their widgets stand,
// for exports that write what the page shows as text (the Word export):
// PDFium's page text holds the page's content only, never the fields drawn
// over it.
#pragma once

#include <string>
#include <vector>

#include "engine/bindings.h"
#include "engine/handles.h"

namespace kavro_pdf_engine {

struct FormValue {
  std::string text;  // UTF-8, one line
  float left = 0, bottom = 0, right = 0, top = 0;  // the widget's box in page points
  float font_size = 0;  // the field's own, 0 when it sizes itself to fit
};

// Each shown widget of `page` that holds a value, in the page's order: a
// text field's, a combo or list box's chosen value, "☒" for a checked box
// or chosen radio button. Empty for a document without a form. Call under
// the PDFium lock.
std::vector<FormValue> form_values(const bindings::Pdfium& api, const Document& doc, Page& page);

}  // namespace kavro_pdf_engine
