/*
 * Adds one blank page to an open document through PDFium; the guard is held until the function
 * returns, so the error text is read under it too.
 */
#include "engine/manipulate.h"

namespace kavro_pdf_engine::manipulate {

PdfiumResult<Done> insert_blank_page(Document& doc, int index, double width, double height) {
  bindings::PdfiumGuard guard;
  FPDF_PAGE page = doc.api().FPDFPage_New(doc.get(), index, width, height);
  if (!page) return PdfiumError{"impossibile creare una pagina alla posizione " + std::to_string(index) + ": " +
                                bindings::last_error_text(doc.api())};
  // The page itself stays in the document; closing gives back just the handle.
  doc.api().FPDF_ClosePage(page);
  return Done{};
}

}  // namespace kavro_pdf_engine::manipulate
