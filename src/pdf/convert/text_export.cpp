/*
 * Turns the text of a document's pages into one CSV or TXT buffer and writes it in a single step.
 * Two routes lead there: export_text opens the document in this process, while
 * export_text_in_helpers gets the texts from the engine helpers and answers nullopt when the
 * in-process body has to do the work. Both check the paths with export_paths, start from the same
 * byte-order mark, call the same page appender and end in write_export, so a change to the format
 * belongs in the appenders and not in a route.
 */
#include "src/pdf/convert/text_export.h"

#include <algorithm>
#include <functional>
#include <vector>

#include "engine/handles.h"
#include "src/command_surface.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/engine_pool/engine_pool.h"
#include "src/path_guard.h"
#include "src/pdf/document/output_target.h"
#include "src/pdf/document/document.h"
#include "src/pdf/text/page_texts.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::pdf::convert {

namespace {

namespace engine = kavro_pdf_engine;
using text::trim_ws;

// A sign followed only by digits, commas and points: "-12,50" and "+3.5" pass, "-A1" and "+1 2" do
// not. csv_cell relies on this to leave negative amounts without an apostrophe.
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
    // The count goes up before the test, so at most nine cuts are made and the tenth piece takes
    // what is left. Dropped empty pieces count too: "a", four spaces and "b" use three pieces and
    // give two cells.
    size_t cut = ++count < 10 ? rest.find("  ") : std::string_view::npos;
    std::string piece = trim_ws(rest.substr(0, cut));
    if (!piece.empty()) pieces.push_back(std::move(piece));
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  if (pieces.size() >= 2) {
    for (auto& p : pieces) cells.push_back(std::move(p));
  } else {
    // An empty segment still adds one empty cell here, which keeps the columns after two adjacent
    // tabs in their place.
    cells.push_back(trim_ws(segment));
  }
}

// Appends one row, or nothing for a blank line. With two leading tabs, "Totale", a tab and "12",
// the row is ",,Totale,12": two empty cells for the leading tabs, then one per segment. Trailing
// tabs go with the trim and add no cells.
void append_csv_row(std::string_view line, std::string& out) {
  std::string trimmed = trim_ws(line);
  if (trimmed.empty()) return;
  // Tabs before a row's first text are its empty cells: the row starts in
  // a later column of its table.
  std::vector<std::string> cells(size_t(std::count(line.begin(), line.begin() + long(line.find(trimmed.front())), '\t')));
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

using PageAppend = std::function<void(int index, const std::string& text, std::string& out)>;

// The checked input and output of an export.
Result<std::pair<std::string, std::string>> export_paths(const std::string& path_text, const std::string& output_text) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  KAVRO_CHECK(refuse_output_is_input(path, output));
  return std::pair{std::move(path), std::move(output)};
}

// The output is never more open than the document it comes from.
Status write_export(const std::string& path, const std::string& output, const std::string& buffer,
                    const char* write_error) {
  auto written = fs_util::write_file_atomic(output, buffer, fs_util::permission_limit({path}));
  if (!written.ok()) return KavroError::pdf(std::string(write_error) + written.error().message());
  return ok_status();
}

// Reads every page's text in order and hands it to `append`; pages whose
// page or text page cannot be loaded are left out. Then writes the buffer.
Status export_text(const std::string& path_text, const std::string& output_text, const char* write_error,
                   text::Reading reading, const PageAppend& append) {
  KAVRO_TRY(auto paths, export_paths(path_text, output_text));
  KAVRO_TRY(const auto* api, document::require_pdfium());
  // The mark goes in first whatever the pages give, so a document without readable text still
  // yields a file.
  std::string buffer(kBom);
  {
    // The document lives only in this block and is released before the output is written.
    auto doc = engine::Document::open_file(*api, paths.first);
    if (!doc.ok()) return KavroError::pdf(doc.error().text);
    const int pages = doc->page_count();
    for (int i = 0; i < pages; ++i)
      if (auto page_text = text::page_text(*api, doc.value(), i, reading)) append(i, *page_text, buffer);
  }
  return write_export(paths.first, paths.second, buffer, write_error);
}

// export_text with the pages read by the engine helpers (every helper a
// share, the texts merged in page order): the answer is export_text's.
// nullopt: no pool, the body runs in process.
std::optional<commands::Reply> export_text_in_helpers(const commands::CommandEntry& entry,
                                                      const commands::Payload& payload, const char* write_error,
                                                      text::Reading reading, const PageAppend& append) {
  using commands::Reply;
  // Without a pool or a decoded payload the route declines before touching anything, and the
  // command body does its own checks.
  if (!engine_pool::shared() || !payload.value) return std::nullopt;
  std::string surface_error;
  auto a = commands::decode_args(entry, payload, &surface_error);
  if (!a.ok()) return Reply{false, nlohmann::json(surface_error)};
  auto paths = export_paths(a->text("path"), a->text("outputPath"));
  if (!paths.ok()) return Reply{false, paths.error().to_json()};
  auto texts = text::page_texts_in_helpers(paths->first, reading);
  // The helpers may also decline after the paths were checked; nothing has been written by then,
  // so starting over in process is harmless.
  if (!texts) return std::nullopt;
  if (!texts->ok()) return texts->error();
  std::string buffer(kBom);
  const auto& pages = *texts->value();
  // The index is the page's place in the document, not among the pages read, so a page left out
  // does not shift the headings after it.
  for (size_t i = 0; i < pages.size(); ++i)
    if (pages[i]) append(static_cast<int>(i), *pages[i], buffer);
  auto written = write_export(paths->first, paths->second, buffer, write_error);
  if (!written.ok()) return Reply{false, written.error().to_json()};
  return Reply{true, nlohmann::json(nullptr)};
}

// text_as_shown has to run before the text is cut into rows: the line breaks it puts back at
// hyphenated words become row ends.
void append_csv_page(int, const std::string& text, std::string& out) { out += csv_page_rows(text_as_shown(text)); }

void append_txt_page(int index, const std::string& text, std::string& out) {
  out += txt_page_heading(index);
  out += text_as_shown(text);
}

constexpr const char* kCsvWriteError = "Errore scrittura CSV: ";
constexpr const char* kTxtWriteError = "Errore scrittura TXT: ";

}  // namespace

// The apostrophe is decided on the raw cell and the quoting on the result, so a cell can get both:
// "=A1,B1" becomes "'=A1,B1" inside double quotes. "-12,50" gets no apostrophe but is still quoted
// for its comma.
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

// Cuts the text at each LF and hands the lines to append_csv_row, which writes nothing for blank
// ones. An empty page therefore gives just the closing LF, seen in the file as an empty line
// between pages.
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

std::string text_as_shown(std::string_view page_text) {
  std::string out;
  out.reserve(page_text.size() + 16);
  for (size_t i = 0; i < page_text.size(); ++i) {
    const char c = page_text[i];
    const bool crlf = c == '\r' && i + 1 < page_text.size() && page_text[i + 1] == '\n';
    // Only the CR of a CR LF pair is dropped; a lone CR is copied as it is.
    if (crlf) continue;
    if (c != '\x02') {
      out += c;
      continue;
    }
    out += '-';
    // A marker inside the text gets its own break: "exam", U+0002, "ple" becomes "exam-", LF,
    // "ple". When a line break already follows, or the text ends there, only the hyphen is added,
    // so no blank line appears.
    const bool line_ends = i + 1 < page_text.size() && (page_text[i + 1] == '\n' || page_text[i + 1] == '\r');
    if (!line_ends && i + 1 < page_text.size()) out += '\n';
  }
  return out;
}

// Index 0 gives no heading and index 1 gives "Pagina 2". If the first page was left out, the
// file's text starts with the heading of a later page.
std::string txt_page_heading(int page_index) {
  if (page_index == 0) return {};
  return "\n\n--- Pagina " + std::to_string(page_index + 1) + " ---\n\n";
}

Status pdf_to_csv(const std::string& path, const std::string& output_path) {
  return export_text(path, output_path, kCsvWriteError, text::Reading::ColumnTabs, append_csv_page);
}

Status pdf_to_txt(const std::string& path, const std::string& output_path) {
  return export_text(path, output_path, kTxtWriteError, text::Reading::Plain, append_txt_page);
}

namespace {

using commands::Args;
using commands::Supplied;
using nlohmann::json;

// Runs when the route below gives no reply; its null answer on success is the same one the route
// sends.
KAVRO_COMMAND(pdf_to_csv, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_CHECK(pdf_to_csv(a.text("path"), a.text("outputPath")));
  return json(nullptr);
});
KAVRO_FILE_WRITER(pdf_to_csv);

KAVRO_COMMAND(pdf_to_txt, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_CHECK(pdf_to_txt(a.text("path"), a.text("outputPath")));
  return json(nullptr);
});
KAVRO_FILE_WRITER(pdf_to_txt);

// Both exports read their pages in the engine helpers when a pool is
// installed: bounded there, and spread over a few cores.
KAVRO_COMMAND_ROUTE(pdf_to_csv, [](const commands::CommandEntry& entry, const commands::Payload& payload,
                                    const Supplied&) { return export_text_in_helpers(entry, payload, kCsvWriteError, text::Reading::ColumnTabs, append_csv_page); });
KAVRO_COMMAND_ROUTE(pdf_to_txt, [](const commands::CommandEntry& entry, const commands::Payload& payload,
                                    const Supplied&) { return export_text_in_helpers(entry, payload, kTxtWriteError, text::Reading::Plain, append_txt_page); });
KAVRO_SPREAD_ENGINE_COMMAND_ON(pdf_to_csv, text::kWholeReadHelpers);
KAVRO_SPREAD_ENGINE_COMMAND_ON(pdf_to_txt, text::kWholeReadHelpers);

}  // namespace

}  // namespace kavro_desktop_lib::pdf::convert
