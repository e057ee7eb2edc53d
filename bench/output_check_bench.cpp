// What the output check costs a writer, run by hand:
//   build/bench/bench_output_check_bench [pages] [runs]
// On a text document of `pages` pages (default 2000), the median of `runs`
// (default 7) runs of: the check alone (qpdf opens the written file as it
// lies and walks its page tree), and a whole rotate_all_pages to a new file,
// which includes it. The check's share of the writer is printed beside them.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_timing.h"
#include "src/pdf/document/output_check.h"
#include "src/pdf/pages/pages.h"
#include "tests/pdf_fixtures.h"

namespace oc = kavro_desktop_lib::pdf::output_check;

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 7;
  kavro_test::TempDir dir;
  kavro_test::PdfShape shape;
  shape.pages = pages;
  const std::string in = dir.file("in.pdf");
  kavro_test::write_pdf(in, shape);
  const std::string out = dir.file("out.pdf");
  double writer = median_seconds(
      [&] {
        auto r = kavro_desktop_lib::pdf::pages::rotate_all_pages(in, 90, out);
        if (!r.ok()) std::fprintf(stderr, "rotate failed: %s\n", r.error().message().c_str()), std::exit(1);
      },
      runs);
  double check = median_seconds(
      [&] {
        auto r = oc::check(out, {in, static_cast<uint64_t>(pages), {0}, {}});
        if (!r.ok()) std::fprintf(stderr, "check failed: %s\n", r.error().message().c_str()), std::exit(1);
      },
      runs);
  std::printf("pages %d, runs %d\n", pages, runs);
  std::printf("rotate_all_pages to a new file (check included): %.1f ms\n", writer * 1000);
  std::printf("the check alone: %.1f ms (%.1f%% of the writer)\n", check * 1000, 100 * check / writer);
  return 0;
}
