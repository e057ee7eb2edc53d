// Comparison benchmark, run by hand: compare_pdfs's own body on two 10-page
// documents (its page limit) that differ on one page, against rendering the
// same pages of both with pdftoppm at the same resolution (0.5 px/pt, 36
// dpi) to PNG, in the same run. Median of 5 runs each; prints both and the
// ratio.
//
//   build/bench/bench_compare_bench
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <vector>

#include "src/app_handle.h"
#include "src/pdf/compare.h"
#include "tests/pdf_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

template <class F>
double median_seconds(F&& f) {
  std::vector<double> runs;
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    f();
    runs.push_back(std::chrono::duration<double>(Clock::now() - t).count());
  }
  std::sort(runs.begin(), runs.end());
  return runs[2];
}

}  // namespace

int main() {
  kavro_test::ensure_pdfium_search_dirs();
  kavro_test::TempDir dir;
  const std::string a = kavro_test::text_pdf(dir.file("a.pdf"), 10);
  kavro_test::PdfShape shape;
  shape.pages = 10;
  shape.images = true;
  shape.extra_content = "0 0 0 rg 100 100 300 300 re f\n";
  kavro_test::write_pdf(dir.file("b.pdf"), shape);
  const std::string b = dir.file("b.pdf");
  kavro_desktop_lib::NullAppHandle app;
  if (!kavro_desktop_lib::pdf::compare::compare_pdfs(a, b, app).ok()) {
    std::cerr << "compare_pdfs failed\n";
    return 1;
  }
  double ours = median_seconds([&] { (void)kavro_desktop_lib::pdf::compare::compare_pdfs(a, b, app); });
  double theirs = median_seconds([&] {
    kavro_test::run_command({"pdftoppm", "-r", "36", "-png", "-f", "1", "-l", "10", a, dir.file("pa")});
    kavro_test::run_command({"pdftoppm", "-r", "36", "-png", "-f", "1", "-l", "10", b, dir.file("pb")});
  });
  std::printf("compare_pdfs, 2 x 10 pages (render, diff, 30 PNGs, Base64)  %7.1f ms\n", ours * 1000);
  std::printf("pdftoppm -r 36 -png, the same 2 x 10 pages                  %7.1f ms  (ours x%.2f)\n", theirs * 1000,
              theirs / ours);
  return 0;
}
