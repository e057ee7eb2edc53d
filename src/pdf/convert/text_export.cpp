#include "src/pdf/convert/text_export.h"

#include <functional>
#include <vector>

#include "engine/handles.h"
#include "src/command_surface.h"
#include "src/fs_util.h"
#include "src/path_guard.h"
#include "src/pdf/convert/output_target.h"
#include "src/pdf/document.h"
#include "src/pdf/text/pdfium_text.h"
#include "src/pdf/text/unicode_text.h"

namespace kavro_desktop_lib::pdf::convert {

namespace {

namespace engine = kavro_pdf_engine;
using text::trim_ws;

bool is_signed_number(std::string_view cell) {
  if (cell.empty() || (cell[0] != '+' && cell[0] != '-')) return false;
  for (char c : cell.substr(1))
    if (!((c >= '0' && c <= '9') || c == ',' || c == '.')) return false;
  return true;
}

// The cells of one tab-separated segment: pieces between double spaces (at
// most 10, the tenth keeping the rest), trimmed, empty ones dropped; fewer
// than two pieces make the whole segment one cell.
void append_segment_cells(std::string_view segment, std::vector<std::string>& cells) {
  std::vector<std::string> pieces;
  std::string_view rest = segment;
  int count = 0;
  while (true) {
    size_t cut = ++count < 10 ? rest.find("  ") : std::string_view::npos;
    std::string piece = trim_ws(rest.substr(0, cut));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  if (pieces.size() >= 2) {
    for (auto& p : pieces) cells.push_back(std::move(p));
  } else {
    cells.push_back(trim_ws(segment));
  }
}

void append_csv_row(std::string_view line, std::string& out) {
  std::string trimmed = trim_ws(line);
  if (trimmed.empty()) return;
  std::vector<std::string> cells;
  std::string_view rest = trimmed;
  while (true) {
    size_t tab = rest.find('\t');
    append_segment_cells(rest.substr(0, tab), cells);
    if (tab == std::string_view::npos) break;
    rest.remove_prefix(tab + 1);
  }
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i) out += ',';
    out += csv_cell(cells[i]);
  }
  out += '\n';
}

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Reads every page's text in order and hands it to `append`; pages whose
// page or text page cannot be loaded are left out. Then writes the buffer.
Status export_text(const std::string& path_text, const std::string& output_text, const char* write_error,
                   const std::function<void(int index, const std::string& text, std::string& out)>& append) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  KAVRO_CHECK(refuse_output_is_input(path, output));
  KAVRO_TRY(const auto* api, document::require_pdfium());

  std::string buffer(kBom);
  {
    auto doc = engine::Document::open_file(*api, path);
    if (!doc.ok()) return KavroError::pdf(doc.error().text);
    const int pages = doc->page_count();
    for (int i = 0; i < pages; ++i) {
      std::string page_text;
      {
        engine::bindings::PdfiumGuard guard;
        auto page = doc->load_page(i);
        if (!page.ok()) continue;
        auto tp = engine::TextPage::load(page.value());
        if (!tp.ok()) continue;
        auto r = text::detail::page_text_rect(*api, page->get(), tp->get());
        page_text = text::detail::bounded_text(*api, tp->get(), r.left, r.top, r.right, r.bottom);
      }
      append(i, page_text, buffer);
    }
  }
  auto written = fs_util::write_file_atomic(output, buffer);
  if (!written.ok()) return KavroError::pdf(std::string(write_error) + written.error().message());
  return ok_status();
}

}  // namespace

std::string csv_cell(std::string_view cell) {
  std::string s;
  if (!cell.empty()) {
    char first = cell[0];
    bool risky = first == '\t' || first == '\r' || first == '+' || first == '-' || first == '=' || first == '@';
    if (risky && !is_signed_number(cell)) s += '\'';
  }
  s.append(cell);
  if (s.find_first_of(",\"\n\r") == std::string::npos) return s;
  std::string quoted = "\"";
  for (char c : s) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

std::string csv_page_rows(std::string_view page_text) {
  std::string out;
  std::string_view rest = page_text;
  while (!rest.empty()) {
    size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    append_csv_row(line, out);
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
  }
  out += '\n';
  return out;
}

std::string txt_page_heading(int page_index) {
  if (page_index == 0) return {};
  return "\n\n--- Pagina " + std::to_string(page_index + 1) + " ---\n\n";
}

Status pdf_to_csv(const std::string& path, const std::string& output_path) {
  return export_text(path, output_path, "Errore scrittura CSV: ",
                     [](int, const std::string& text, std::string& out) { out += csv_page_rows(text); });
}

Status pdf_to_txt(const std::string& path, const std::string& output_path) {
  return export_text(path, output_path, "Errore scrittura TXT: ", [](int index, const std::string& text, std::string& out) {
    out += txt_page_heading(index);
    out += text;
  });
}

namespace {

using commands::Args;
using commands::Supplied;
using nlohmann::json;

KAVRO_COMMAND(pdf_to_csv, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_CHECK(pdf_to_csv(a.text("path"), a.text("outputPath")));
  return json(nullptr);
});

KAVRO_COMMAND(pdf_to_txt, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_CHECK(pdf_to_txt(a.text("path"), a.text("outputPath")));
  return json(nullptr);
});

}  // namespace

}  // namespace kavro_desktop_lib::pdf::convert
