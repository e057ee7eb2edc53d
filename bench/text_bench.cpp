// Text benchmark (run by hand: build/bench/bench_text_bench [workdir]).
//
//  1. search_pdf on a 500-page text document in each mode, against pdfgrep
//     counting the same query over the same file.
//  2. get_text_blocks on a dense page (about 10,000 glyphs), against one
//     pdftotext -bbox-layout run of that page.
//
// Targets: search at least 2x faster than pdfgrep; get_text_blocks under the
// time of the pdftotext run. Prints a table; the figures are medians of a few
// runs.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFWriter.hh>

#include "bench/bench_timing.h"
#include "bench/groff_document.h"
#include "engine/bindings.h"
#include "src/pdf/text/search.h"
#include "src/pdf/text/text_read.h"
#include "src/util/resource_dir.h"

namespace t = kavro_desktop_lib::pdf::text;

namespace {

using bench::kWords;

// A Helvetica page of `lines` lines of words; every 5th page names "zephyr"
// once, so the query is rare enough that every search reads all pages.
std::string page_content(int page, int lines, double size, int words_per_line) {
  std::string c = "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(size * 1.2) + " TL 36 " +
                  std::to_string(792 - 36) + " Td\n";
  unsigned seed = static_cast<unsigned>(page) * 7919u + 17u;
  for (int l = 0; l < lines; ++l) {
    std::string line;
    for (int w = 0; w < words_per_line; ++w) {
      seed = seed * 1103515245u + 12345u;
      if (!line.empty()) line += ' ';
      line += kWords[(seed >> 16) % std::size(kWords)];
    }
    if (l == 3 && page % 5 == 0) line += " zephyr";
    c += "(" + line + ") Tj T*\n";
  }
  c += "ET\n";
  return c;
}

void write_pdf(const std::string& path, int pages, int lines, double size, int words_per_line) {
  QPDF q;
  q.emptyPDF();
  auto font = q.makeIndirectObject(
      QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"));
  auto res = QPDFObjectHandle::parse("<< /Font << >> >>");
  res.getKey("/Font").replaceKey("/F1", font);
  for (int p = 0; p < pages; ++p) {
    auto page = QPDFObjectHandle::parse("<< /Type /Page /MediaBox [0 0 612 792] >>");
    page.replaceKey("/Resources", res);
    page.replaceKey("/Contents", q.makeIndirectObject(QPDFObjectHandle::newStream(&q, page_content(p, lines, size, words_per_line))));
    QPDFPageDocumentHelper(q).addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
  }
  QPDFWriter w(q, path.c_str());
  w.write();
}

// Output of a shell command line (the benchmark's own fixed commands).
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

long count_lines_sum(const std::string& pdfgrep_counts) {
  // pdfgrep -c prints one count for the file.
  return std::strtol(pdfgrep_counts.c_str(), nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "kavro_text_bench").string();
  std::filesystem::create_directories(dir);
  if (auto res = kavro_desktop_lib::resource_dir()) kavro_pdf_engine::bindings::set_extra_search_dirs({*res});
  if (!kavro_pdf_engine::bindings::pdfium()) {
    std::fprintf(stderr, "PDFium not found\n");
    return 1;
  }

  const std::string doc = dir + "/500_pages.pdf";
  const std::string typeset = dir + "/500_pages_groff.pdf";
  const std::string dense = dir + "/dense_page.pdf";
  write_pdf(doc, 500, 45, 10, 12);
  bench::write_groff_pdf(typeset, 500);
  // ~10,000 glyphs: 140 lines of 12 words at 4.5 pt.
  write_pdf(dense, 1, 140, 4.5, 12);

  std::printf("in process (explains the search figures; the like-for-like rows are bench_peer_bench's)\n");
  std::printf("%-34s %12s %12s %10s %8s\n", "case", "kavro (ms)", "tool (ms)", "speed-up", "hits");
  struct Mode {
    const char* mode;
    const char* query;
    const char* pdfgrep;
  } modes[] = {
      {"contains", "ZEPHYR", "pdfgrep -c -i -F 'ZEPHYR'"},
      {"whole-word", "zephyr", "pdfgrep -c -i -P '\\bzephyr\\b'"},
      {"regex", "zep[h]yr", "pdfgrep -c -P 'zep[h]yr'"},
  };
  for (const auto& [label, file] : {std::pair<const char*, std::string>{"Tj lines", doc}, {"groff", typeset}}) {
    for (const auto& m : modes) {
      size_t hits = 0;
      double ours = median_seconds([&] { hits = t::search_pdf(file, m.query, m.mode).value().size(); }, 5);
      long tool_hits = 0;
      double theirs = median_seconds([&] { tool_hits = count_lines_sum(capture(std::string(m.pdfgrep) + " '" + file + "'")); }, 3);
      std::printf("search_pdf %-10s %-12s %12.1f %12.1f %9.1fx %4zu/%ld\n", m.mode, label, ours * 1e3, theirs * 1e3,
                  theirs / ours, hits, tool_hits);
    }
  }

  size_t glyphs = 0;
  {
    auto text = t::extract_page_text(dense, 0).value();
    for (char c : text)
      if (c != ' ' && c != '\r' && c != '\n') ++glyphs;
  }
  size_t blocks = 0;
  double ours = median_seconds([&] { blocks = t::get_text_blocks(dense, 0).value().size(); }, 5);
  double theirs =
      median_seconds([&] { capture("pdftotext -q -bbox-layout -f 1 -l 1 '" + dense + "' " + dir + "/bbox.html"); }, 5);
  std::printf("get_text_blocks (%zu glyphs)%*s %12.1f %12.1f %9.1fx %8zu\n", glyphs,
              static_cast<int>(16 - std::to_string(glyphs).size()), "", ours * 1e3, theirs * 1e3, theirs / ours, blocks);
  return 0;
}
