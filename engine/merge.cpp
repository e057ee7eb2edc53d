/*
 * Builds one document from the pages of several PDFs and returns it as bytes in memory. merge()
 * holds the PDFium guard while it opens the inputs in order, appends their pages to a new document
 * and saves that once at the end. check_inputs() opens and counts first, and runs the whole join
 * only when an input fails, to obtain its error.
 */
#include "engine/merge.h"

#include "engine/bindings.h"
#include "engine/handles.h"

namespace kavro_pdf_engine::merge {

EngineResult<std::string> merge(const std::vector<std::string>& inputs) {
  if (inputs.empty()) return std::string();
  const bindings::Pdfium* api = bindings::pdfium();
  if (!api) return PdfEngineError::load("PDFium non disponibile");
  std::string bytes;
  {
    bindings::PdfiumGuard guard;
    auto dest = Document::create_new(*api);
    if (!dest.ok()) return PdfEngineError::write(dest.error().text);
    for (const auto& path : inputs) {
      // Among several inputs, a failure says which file it came from.
      auto of_file = [&path](const std::string& text) {
        // A text that already names the path is left alone, so the path is not printed twice.
        return text.find(path) != std::string::npos ? text : path + ": " + text;
      };
      auto src = Document::open_file(*api, path);
      if (!src.ok()) return PdfEngineError::load(of_file(src.error().text));
      int count = src->page_count();
      // A file without pages still asks for its page 0, which PDFium refuses.
      std::vector<int> indices;
      // A count of 3 gives 0, 1, 2.
      for (int i = 0; i < std::max(count, 1); ++i) indices.push_back(i);
      // Inserting at the current page count appends: after a first input of 3 pages, the second
      // goes in at index 3.
      auto copied = dest->import_pages(src.value(), indices, dest->page_count());
      if (!copied.ok()) return PdfEngineError::write(of_file(copied.error().text));
    }
    auto saved = dest->save_copy(0);
    if (!saved.ok()) return PdfEngineError::write(saved.error().text);
    bytes = std::move(saved).value();
  }
  return bytes;
}

EngineResult<Done> check_inputs(const std::vector<std::string>& inputs) {
  const bindings::Pdfium* api = bindings::pdfium();
  if (!api) return PdfEngineError::load("PDFium non disponibile");
  bool all_readable = true;
  {
    // This guard is released before merge() below takes its own.
    bindings::PdfiumGuard guard;
    for (const auto& path : inputs) {
      auto src = Document::open_file(*api, path);
      if (!src.ok() || src->page_count() < 1) {
        all_readable = false;
        break;
      }
    }
  }
  if (all_readable) return Done{};
  // The join itself stops at that input with the words it always had.
  auto joined = merge(inputs);
  if (!joined.ok()) return std::move(joined).error();
  return Done{};
}

}  // namespace kavro_pdf_engine::merge
