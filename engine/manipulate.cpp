#include "engine/manipulate.h"

namespace kavro_pdf_engine::manipulate {

PdfiumResult<Done> insert_blank_page(Document& doc, int index, double width, double height) {
  bindings::PdfiumGuard guard;
  FPDF_PAGE page = doc.api().FPDFPage_New(doc.get(), index, width, height);
  if (!page) return PdfiumError{"impossibile creare una pagina alla posizione " + std::to_string(index) + ": " +
                                bindings::last_error_text(doc.api())};
  doc.api().FPDF_ClosePage(page);
  return Done{};
}

EngineResult<std::string> reorder_pages(const std::string& input, const std::vector<uint32_t>& order) {
  const bindings::Pdfium* api = bindings::pdfium();
  if (!api) return PdfEngineError::load("PDFium non disponibile");
  std::string bytes;
  {
    bindings::PdfiumGuard guard;
    auto src = Document::open_file(*api, input);
    if (!src.ok()) return PdfEngineError::load(src.error().text);
    int count = src->page_count();
    uint32_t n = count < 0 ? 0u : static_cast<uint32_t>(count);
    for (uint32_t index : order)
      if (index >= n) return PdfEngineError::invalid_page_index(index, n);
    auto dest = Document::create_new(*api);
    if (!dest.ok()) return PdfEngineError::write(dest.error().text);
    for (size_t i = 0; i < order.size(); ++i) {
      auto copied = dest->import_pages(src.value(), {static_cast<int>(order[i])}, static_cast<int>(i));
      if (!copied.ok()) return PdfEngineError::write(copied.error().text);
    }
    auto saved = dest->save_copy(0);
    if (!saved.ok()) return PdfEngineError::write(saved.error().text);
    bytes = std::move(saved).value();
  }
  return bytes;
}

}  // namespace kavro_pdf_engine::manipulate
