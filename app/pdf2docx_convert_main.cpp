// pdf2docx-convert INPUT.pdf OUTPUT.docx: writes the document's text as a
// Word document, one paragraph per paragraph of text, a page break between
// pages. Exit 0 when OUTPUT was written; otherwise exit 1 with one JSON
// object {"error": "..."} as the whole of standard output. The file is
// written to a temporary file beside OUTPUT and renamed over it.
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/bindings.h"
#include "engine/handles.h"
#include "src/fs_util.h"
#include "src/pdf/convert/docx_package.h"
#include "src/pdf/text/text_read.h"
#include "src/resource_dir.h"

namespace {

namespace engine = kavro_pdf_engine;
using kavro_desktop_lib::pdf::convert::DocxParagraph;
using kavro_desktop_lib::pdf::text::TextBlock;

[[noreturn]] void fail(const std::string& message) {
  std::cout << nlohmann::json{{"error", message}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::cout.flush();
  std::exit(1);
}

// Blocks of one page into paragraphs: a block continues the paragraph above
// it when the gap between them is under about one line and the type size is
// about the same.
std::vector<DocxParagraph> paragraphs_of(const std::vector<TextBlock>& blocks) {
  std::vector<DocxParagraph> out;
  const TextBlock* prev = nullptr;
  for (const auto& b : blocks) {
    if (b.text.find_first_not_of(" \t\r\n") == std::string::npos) continue;
    bool joins = false;
    if (prev && !out.empty()) {
      double size = std::max({b.font_size, prev->font_size, 1.0f});
      double gap = prev->y - (b.y + b.height);
      joins = gap > -0.5 * size && gap < 0.8 * size && std::fabs(b.font_size - prev->font_size) <= 0.2 * size;
    }
    if (joins) out.back().text += " " + b.text;
    else out.push_back(DocxParagraph{b.text, b.font_size});
    prev = &b;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("Uso: pdf2docx-convert INPUT.pdf OUTPUT.docx");
  const std::string input = argv[1], output = argv[2];
  if (auto res = kavro_desktop_lib::resource_dir()) engine::bindings::set_extra_search_dirs({*res});
  const auto* api = engine::bindings::pdfium();
  if (!api) fail("PDFium non disponibile");

  int pages = 0;
  {
    auto doc = engine::Document::open_file(*api, input);
    if (!doc.ok()) fail("Impossibile aprire il PDF: " + doc.error().text);
    pages = doc->page_count();
  }
  std::vector<std::vector<DocxParagraph>> content;
  for (int i = 0; i < pages; ++i) {
    auto blocks = kavro_desktop_lib::pdf::text::get_text_blocks(input, static_cast<uint32_t>(i));
    if (!blocks.ok()) fail("Lettura del testo di pagina " + std::to_string(i + 1) + " fallita: " + blocks.error().message());
    content.push_back(paragraphs_of(blocks.value()));
  }
  std::string docx;
  try {
    docx = kavro_desktop_lib::pdf::convert::build_docx(content);
  } catch (const std::exception& e) {
    fail(std::string("Creazione DOCX fallita: ") + e.what());
  }
  auto written = kavro_desktop_lib::fs_util::write_file_atomic(output, docx);
  if (!written.ok()) fail("Impossibile scrivere il file: " + written.error().message());
  return 0;
}
