/*
 * Answers the extract_document_pages command: a PDF path and an optional page range go in, a JSON
 * array with one object per page comes out. The path is validated first and PDFium opens the
 * canonical form that check returns. The range is then clamped to the document, and each page's
 * text is read, compacted and counted, all under one PDFium guard.
 */
#include "src/ai.h"

#include <algorithm>

#include "engine/handles.h"
#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/path_guard.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/util/json_decode.h"

namespace kavro_desktop_lib::ai {

// With 10 pages, from 2 to 99 gives (2, 10), and from 8 to 3 gives (8, 8), an empty range rather
// than an error. Since start never exceeds end, callers can loop without further checks.
std::pair<uint32_t, uint32_t> page_range(uint32_t count, std::optional<uint32_t> from, std::optional<uint32_t> to) {
  uint32_t start = from ? std::min(*from, count) : 0;
  uint32_t end = to ? std::max(start, std::min(*to, count)) : count;
  return {start, end};
}

// The separator is written before each kept line except the first, so the result never ends in a
// line feed of its own: "a", a blank line and "b" become "a\nb".
std::string compact_text(std::string_view text) {
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t lf = text.find('\n', pos);
    std::string_view line = text.substr(pos, lf == std::string_view::npos ? std::string_view::npos : lf - pos);
    pos = lf == std::string_view::npos ? text.size() : lf + 1;
    // A CR is removed here only as half of a CR LF pair; one that ends the text without a line
    // feed is left to trim_ws.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string trimmed = pdf::text::trim_ws(line);
    if (trimmed.empty()) continue;
    if (!out.empty()) out += '\n';
    out += trimmed;
  }
  return out;
}

namespace {

using commands::Args;
using commands::Supplied;
using kavro_pdf_engine::bindings::PdfiumGuard;
using nlohmann::json;

// Counts code points, not bytes, by skipping UTF-8 continuation bytes (binary 10xxxxxx): "è" is C3
// A8 and counts as 1.
uint64_t char_count(const std::string& utf8) {
  return static_cast<uint64_t>(std::count_if(utf8.begin(), utf8.end(),
                                             [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

Result<json> extract_document_pages(const DocumentPagesRequest& request) {
  KAVRO_TRY(std::string canonical, path_guard::validate_read_path(request.path));
  const auto* api = kavro_pdf_engine::bindings::pdfium();
  if (!api) return KavroError::ai_coded("pdfium_unavailable", "PDFium non disponibile per estrarre il testo");
  // Declared before the document so that the document and its pages close under the lock.
  PdfiumGuard guard;
  auto doc = kavro_pdf_engine::Document::open_file(*api, canonical);
  if (!doc) return KavroError::ai("Caricamento PDF fallito: " + doc.error().text);
  const int count = std::max(doc->page_count(), 0);
  if (count == 0) return KavroError::ai_coded("document_empty", "Il documento non contiene pagine");
  auto [start, end] = page_range(static_cast<uint32_t>(count), request.page_from, request.page_to);
  json pages = json::array();
  // An empty range yields an empty array. A page that cannot be loaded ends the whole request, and
  // its error counts pages from 1 while page_index counts from 0.
  for (uint32_t i = start; i < end; ++i) {
    auto page = doc->load_page(static_cast<int>(i));
    if (!page) return KavroError::ai("Accesso pagina " + std::to_string(i + 1) + " fallito: " + page.error().text);
    std::string text;
    // If the text page cannot be loaded, the page still gets its entry, with empty text and a
    // count of 0, so the array has no gaps.
    if (auto tp = kavro_pdf_engine::TextPage::load(*page)) {
      auto r = pdf::text::detail::page_text_rect(*api, page->get(), tp->get());
      text = compact_text(pdf::text::detail::bounded_text(*api, tp->get(), r.left, r.top, r.right, r.bottom));
    }
    // Counted before the text is moved into the JSON object; afterwards the string would no longer
    // hold it.
    const uint64_t chars = char_count(text);
    pages.push_back(json{{"page_index", i}, {"text", std::move(text)}, {"char_count", chars}});
  }
  return pages;
}

// The numbers given to required and optional are positions in the name list, so reordering the
// names means changing them too.
KAVRO_RECORD_READER(DocumentPagesRequest, [](const json& v) -> std::any {
  decode::RecordFields f(v, "DocumentPagesRequest", {"path", "page_from", "page_to"});
  DocumentPagesRequest r;
  r.path = decode::as_string(f.required(0));
  r.page_from = decode::optional_of(f.optional(1), decode::as_u32);
  r.page_to = decode::optional_of(f.optional(2), decode::as_u32);
  return r;
});

KAVRO_COMMAND(extract_document_pages, [](const Args& a, const Supplied&) -> Result<json> {
  return extract_document_pages(a.record<DocumentPagesRequest>("request"));
});
KAVRO_HELPER_COMMAND(extract_document_pages);

}  // namespace

}  // namespace kavro_desktop_lib::ai
