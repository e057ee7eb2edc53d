// Flattening and watermark speed on a 1000-page document, run by hand:
//   build/bench/bench_annot_bench [pages]
// Times, on the same input, a plain `qpdf in.pdf out.pdf` (the floor: a full
// rewrite), flatten_annotations with one annotation on every page (target:
// within 1.5x of the floor), `qpdf --overlay stamp.pdf -- in.pdf out.pdf`
// and add_watermark with a text (target: no slower than the overlay).
// Each figure is the median of five runs; ours run in this process.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "src/pdf/annotations/flatten.h"
#include "src/pdf/watermark.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_desktop_lib::pdf::annotations;

namespace {

double median_seconds(const std::function<bool()>& run) {
  std::vector<double> t;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

bool tool(const std::vector<std::string>& argv) { return kavro_test::run_command(argv).exit_code == 0; }

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  kavro_test::TempDir dir;
  const std::string in = kavro_test::text_pdf(dir.file("in.pdf"), pages);
  const std::string stamp = kavro_test::text_pdf(dir.file("stamp.pdf"), 1);
  const std::string out = dir.file("out.pdf");

  std::vector<FlattenAnnotation> annots;
  for (int p = 0; p < pages; ++p) {
    FlattenAnnotation a;
    a.type = "rectangle", a.page_index = static_cast<uint32_t>(p), a.color = "#ff0000", a.fill = "#ffff00";
    a.x = 0.1f, a.y = 0.1f, a.width = 0.3f, a.height = 0.1f, a.opacity = 0.5f;
    annots.push_back(a);
  }
  WatermarkRequest wm;
  wm.path = in, wm.output_path = out, wm.text = "RISERVATO";
  wm.font_size = 48, wm.opacity = 0.3f, wm.rotation = 45, wm.color = "#888888", wm.position = "center";

  const double rewrite = median_seconds([&] { return tool({"qpdf", in, out}); });
  const double flatten = median_seconds([&] { return flatten_annotations(in, annots, out).ok(); });
  const double overlay = median_seconds([&] { return tool({"qpdf", "--overlay", stamp, "--", in, out}); });
  const double watermark = median_seconds([&] { return add_watermark(wm).ok(); });

  std::printf("%d pages, median of 5 runs\n", pages);
  std::printf("%-36s %9s %9s\n", "operation", "seconds", "ratio");
  std::printf("%-36s %9.3f %9s\n", "qpdf in.pdf out.pdf (floor)", rewrite, "1.00");
  std::printf("%-36s %9.3f %9.2f  (target <= 1.50)\n", "flatten_annotations, 1 per page", flatten, flatten / rewrite);
  std::printf("%-36s %9.3f %9s\n", "qpdf --overlay stamp.pdf", overlay, "1.00");
  std::printf("%-36s %9.3f %9.2f  (target <= 1.00)\n", "add_watermark, text", watermark, watermark / overlay);
  return 0;
}
