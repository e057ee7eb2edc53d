// Batch benchmark, run by hand: batch_process "export_images" of a 200-page
// text document at scale 2 (144 dpi) against `pdftoppm -r 144 -png`, and
// batch "compress" of 50 files against a loop of
// `qpdf --compress-streams=y --object-streams=generate`, both batches through
// kavro-invoke as the page's call would run them. Prints seconds and ratios.
//
//   build/bench/bench_batch_bench
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "tests/pdf_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double timed(const std::vector<std::string>& argv, int* exit_code = nullptr) {
  auto t = Clock::now();
  auto r = kavro_test::run_command(argv);
  if (exit_code) *exit_code = r.exit_code;
  if (r.exit_code != 0) std::fprintf(stderr, "%s failed: %s %s\n", argv[0].c_str(), r.out.c_str(), r.err.c_str());
  return std::chrono::duration<double>(Clock::now() - t).count();
}

std::string text_content() {
  std::string c;
  for (int line = 0; line < 45; ++line)
    c += "BT /F1 10 Tf 72 " + std::to_string(650 - line * 13) + " Td (Line " + std::to_string(line) +
         ": the quick brown fox jumps over the lazy dog, 0123456789 ABCDEFGHIJ) Tj ET\n";
  return c;
}

std::string invoke_program() { return std::string(KAVRO_BUILD_DIR) + "/kavro-invoke"; }

}  // namespace

int main() {
  kavro_test::TempDir dir;

  // 1. export_images, 200 pages.
  kavro_test::PdfShape shape;
  shape.pages = 200;
  shape.extra_content = text_content();
  kavro_test::write_pdf(dir.file("long.pdf"), shape);
  fs::create_directories(dir.file("ppm"));
  double ppm = timed({"pdftoppm", "-r", "144", "-png", dir.file("long.pdf"), dir.file("ppm/p")});
  nlohmann::json args = {{"files", {dir.file("long.pdf")}}, {"operation", "export_images"},
                         {"outputDir", dir.file("kavro")}, {"params", {{"scale", 2}}}};
  double ours = timed({invoke_program(), "batch_process", args.dump()});
  std::printf("export_images 200 pages @144 dpi: kavro %.2f s (%.1f pages/s), pdftoppm %.2f s (%.1f pages/s), ratio %.2f\n",
              ours, 200 / ours, ppm, 200 / ppm, ppm / ours);

  // 2. compress, 50 files of 10 uncompressed pages each.
  kavro_test::PdfShape small;
  small.pages = 10;
  small.uncompressed_content = true;
  small.extra_content = text_content();
  std::vector<std::string> files;
  fs::create_directories(dir.file("in"));
  fs::create_directories(dir.file("qpdf"));
  for (int i = 0; i < 50; ++i) {
    files.push_back(dir.file("in/f" + std::to_string(i) + ".pdf"));
    kavro_test::write_pdf(files.back(), small);
  }
  auto t = Clock::now();
  for (const auto& f : files)
    timed({"qpdf", "--compress-streams=y", "--object-streams=generate", f, dir.file("qpdf/" + fs::path(f).filename().string())});
  double loop = std::chrono::duration<double>(Clock::now() - t).count();
  nlohmann::json cargs = {{"files", files}, {"operation", "compress"}, {"outputDir", dir.file("kc")}, {"params", nlohmann::json::object()}};
  double batch = timed({invoke_program(), "batch_process", cargs.dump()});
  std::printf("compress 50 files x 10 pages: kavro batch %.2f s, qpdf loop %.2f s, ratio %.2f\n", batch, loop, loop / batch);
  return 0;
}
