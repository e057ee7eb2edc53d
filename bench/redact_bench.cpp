// Redaction speed on a long document, run by hand:
//   build/bench/bench_redact_bench [pages] [runs]
// Times, on the same input, a plain `qpdf in.pdf out.pdf` (the floor: a full
// rewrite), apply_redactions of a box over text on page 1, and of a box over
// page 1's pictures: that one replaces them by copies, so every page is read
// to learn whether another one still draws the originals before they leave
// the file. Each figure is the median of `runs` (default 5) runs, wall clock.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "src/pdf/redact.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_desktop_lib::pdf::annotations;

namespace {

double median_wall(int runs, const std::function<bool()>& run) {
  std::vector<double> wall;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(wall.begin(), wall.end());
  return wall[wall.size() / 2];
}

RedactionArea box(double x, double y, double w, double h) {
  RedactionArea a;
  a.x = x, a.y = y, a.width = w, a.height = h, a.color = "#000000";
  return a;
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  kavro_test::TempDir dir;
  const std::string in = dir.file("in.pdf"), out = dir.file("out.pdf");
  kavro_test::PdfShape shape;
  shape.pages = pages;
  shape.images = true;  // page 1 draws a JPEG and a Flate image
  kavro_test::write_pdf(in, shape);

  const double floor = median_wall(runs, [&] { return kavro_test::run_command({"qpdf", in, out}).exit_code == 0; });
  // "alpha beta gamma" at 680 pt: text only, no copies.
  const double text = median_wall(runs, [&] { return apply_redactions(in, out, {box(0.1, 0.13, 0.3, 0.03)}).ok(); });
  // Both pictures (y 300..420 pt): copies, then the walk over every page.
  const double pictures = median_wall(runs, [&] { return apply_redactions(in, out, {box(0.1, 0.46, 0.6, 0.16)}).ok(); });

  std::printf("%d pages, median of %d runs\n", pages, runs);
  std::printf("%-44s %9s %9s\n", "operation", "wall s", "ratio");
  std::printf("%-44s %9.3f %9.2f\n", "qpdf in.pdf out.pdf (floor)", floor, 1.0);
  std::printf("%-44s %9.3f %9.2f\n", "apply_redactions, text on page 1", text, text / floor);
  std::printf("%-44s %9.3f %9.2f\n", "apply_redactions, pictures on page 1", pictures, pictures / floor);
  return 0;
}
