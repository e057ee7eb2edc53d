// Rendering benchmark, run by hand: every page of a 100-page text document
// and of a 10-page image-heavy document at scale 1.5 through render_page's
// own code path (path check, PDFium load, render, PNG, Base64), against
// `pdftoppm -png -r 108` and `mutool draw -r 108` on the same files in the
// same run; then open_pdf's wall time and peak memory on a 1000-page
// document. Prints pages per second and the ratios.
//
//   build/bench/bench_render_bench [--keep DIR]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "src/logging.h"
#include "src/pdf/document.h"
#include "src/pdf/render.h"
#include "tests/pdf_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

// The clock is steady, so a change of the system time during a run cannot skew a figure.
double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// A kB figure from /proc/self/status ("VmHWM", "VmRSS").
long status_kb(const char* key) {
  // Returns the first line that starts with the key. std::stol skips the padding after the colon
  // and stops at the unit, so "VmRSS:   2048 kB" gives 2048. A key that is not there gives -1.
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

// Resets the peak-RSS mark (VmHWM) of this process.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Each line is its own BT/ET block, which resets the text matrix, so its Td is a position on the
// page and not an offset from the line before. Baselines run from 650 down to 650 - 44 * 13 = 78.
std::string text_content() {
  std::string c;
  for (int line = 0; line < 45; ++line) {
    c += "BT /F1 10 Tf 72 " + std::to_string(650 - line * 13) +
         " Td (Line " + std::to_string(line) +
         ": the quick brown fox jumps over the lazy dog, 0123456789 ABCDEFGHIJ) Tj ET\n";
  }
  return c;
}

// A negative time marks a tool that failed, so callers check seconds before they use pps().
struct Row {
  std::string tool;
  double seconds;
  int pages;
  double pps() const { return pages / seconds; }
};

// The time covers the whole child process, its start included, while render_page is timed inside
// this process.
double run_tool(const std::vector<std::string>& argv) {
  auto t = Clock::now();
  auto r = kavro_test::run_command(argv);
  double s = seconds_since(t);
  if (r.exit_code != 0) {
    std::cerr << argv[0] << " failed: " << r.err << "\n";
    return -1;
  }
  return s;
}

// Measures render_page first, then both peers one after the other on the same file. The name also
// becomes part of the output file names in dir.
void bench_document(const std::string& name, const std::string& pdf, int pages, const kavro_test::TempDir& dir) {
  using kavro_desktop_lib::pdf::render::render_page;
  // Warm the binding and the page cache once.
  (void)render_page(pdf, 0, {1.5f});

  auto t = Clock::now();
  size_t bytes = 0;
  for (int i = 0; i < pages; ++i) {
    auto r = render_page(pdf, static_cast<uint32_t>(i), {1.5f});
    if (!r.ok()) {
      std::cerr << "render_page failed: " << r.error().display() << "\n";
      // One failed page ends this document without a table, since a rate over fewer pages would
      // not compare.
      return;
    }
    bytes += r->data.size();
  }
  // The clock is read here, before the peers start, so their time stays out of this row.
  Row ours{"kavro render_page", seconds_since(t), pages};

  std::string out = dir.file(name + "-ppm");
  Row poppler{"pdftoppm -png -r 108", run_tool({"pdftoppm", "-png", "-r", "108", pdf, out}), pages};
  // mutool replaces %d with the page number, giving one PNG a page.
  Row mupdf{"mutool draw -r 108", run_tool({"mutool", "draw", "-q", "-r", "108", "-o", dir.file(name + "-mu%d.png"), pdf}),
            pages};

  std::printf("\n%s (%d pages, scale 1.5 = 108 dpi; Base64 answer %.1f KiB/page)\n", name.c_str(), pages,
              bytes / 1024.0 / pages);
  std::printf("  %-24s %9s %10s %12s\n", "renderer", "seconds", "pages/s", "ours/theirs");
  for (const Row* r : {&ours, &poppler, &mupdf}) {
    if (r->seconds < 0) {
      std::printf("  %-24s %9s\n", r->tool.c_str(), "failed");
      continue;
    }
    // Above 1 means render_page is faster: 50 pages/s against 40 gives 1.250000, cut to "1.250".
    std::printf("  %-24s %9.3f %10.1f %12s\n", r->tool.c_str(), r->seconds, r->pps(),
                r == &ours ? "-" : std::to_string(ours.pps() / r->pps()).substr(0, 5).c_str());
  }
  // A peer that failed counts as 0, so the other one sets the target.
  double best = std::max(poppler.seconds > 0 ? poppler.pps() : 0, mupdf.seconds > 0 ? mupdf.pps() : 0);
  std::printf("  target (>= faster peer): %s (%.2fx the faster peer)\n", ours.pps() >= best ? "met" : "NOT met",
              ours.pps() / best);
}

}  // namespace

int main(int argc, char** argv) {
  kavro_desktop_lib::logging::init(true);
  kavro_test::ensure_pdfium_search_dirs();
  // Needs the search directories set just above, and stops before any document is written.
  if (!kavro_pdf_engine::bindings::pdfium()) {
    std::cerr << "PDFium not usable in " << kavro_test::resource_dir() << " (run scripts/setup)\n";
    return 1;
  }
  kavro_test::TempDir dir;
  std::string keep = argc == 3 && std::string(argv[1]) == "--keep" ? argv[2] : "";

  kavro_test::PdfShape text;
  text.pages = 100;
  text.extra_content = text_content();
  kavro_test::write_pdf(dir.file("text100.pdf"), text);

  kavro_test::PdfShape images;
  images.pages = 10;
  images.images = true;
  images.images_every_page = true;
  images.image_width = 1600;
  images.image_height = 1200;
  kavro_test::write_pdf(dir.file("images10.pdf"), images);

  kavro_test::PdfShape big;
  big.pages = 1000;
  big.extra_content = text_content();
  big.object_streams = true;
  kavro_test::write_pdf(dir.file("pages1000.pdf"), big);

  // open_pdf first, on a fresh peak mark.
  long rss_before = status_kb("VmRSS");
  // Writing the documents above may have raised the peak already. Without this reset VmHWM would
  // report that instead of what open_pdf needs.
  reset_peak();
  auto t = Clock::now();
  auto info = kavro_desktop_lib::pdf::document::open_pdf(dir.file("pages1000.pdf"));
  double open_s = seconds_since(t);
  // Read before anything else runs, so that later allocations do not count as open_pdf's.
  long peak = status_kb("VmHWM");
  if (!info.ok()) {
    std::cerr << "open_pdf failed: " << info.error().display() << "\n";
    return 1;
  }
  std::printf("open_pdf on a 1000-page document (%.1f MiB): %u pages, %.1f ms wall, peak RSS %.1f MiB "
              "(%.1f MiB above the %.1f MiB before the call)\n",
              info->file_size / 1048576.0, info->page_count, open_s * 1000, peak / 1024.0,
              (peak - rss_before) / 1024.0, rss_before / 1024.0);

  bench_document("100-page text document", dir.file("text100.pdf"), 100, dir);
  bench_document("10-page image-heavy document", dir.file("images10.pdf"), 10, dir);

  // Copies while the temporary directory still exists, before dir goes out of scope.
  if (!keep.empty()) {
    for (const char* f : {"text100.pdf", "images10.pdf", "pages1000.pdf"})
      kavro_test::run_command({"cp", dir.file(f), keep});
  }
  return 0;
}
