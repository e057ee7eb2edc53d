// OCR benchmark, run by hand: a 10-page scan made here (text pages rendered
// at 150 dpi by pdftoppm, put back as an image-only PDF by img2pdf) through
// ocr_pdf's own path (kavro-invoke, which runs build/ocr-process) against
// ocrmypdf on the same file at the same resolution, in the same run. Prints
// pages per minute of each and their ratio.
//
//   build/bench/bench_ocr_bench
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/pdf_fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kPages = 10;

double timed(const std::vector<std::string>& argv, bool* ok) {
  auto t = Clock::now();
  auto r = kavro_test::run_command(argv);
  double s = std::chrono::duration<double>(Clock::now() - t).count();
  *ok = r.exit_code == 0;
  if (!*ok) std::cerr << argv[0] << " failed: " << r.out << r.err << "\n";
  return s;
}

}  // namespace

int main() {
  kavro_test::TempDir dir;
  const std::string typed = kavro_test::text_pdf(dir.file("typed.pdf"), kPages);
  kavro_test::run_command({"pdftoppm", "-r", "150", "-gray", "-png", typed, dir.file("scan")});
  std::vector<std::string> img2pdf = {"img2pdf", "--output", dir.file("scan.pdf")};
  for (int p = 1; p <= kPages; ++p) {
    char name[32];
    std::snprintf(name, sizeof name, "scan-%02d.png", p);
    img2pdf.push_back(dir.file(name));
  }
  if (kavro_test::run_command(img2pdf).exit_code != 0) {
    std::cerr << "img2pdf failed\n";
    return 1;
  }
  const std::string invoke = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  const std::string args = nlohmann::json{{"path", dir.file("scan.pdf")}, {"outputPath", dir.file("ours.pdf")},
                                          {"language", "eng"}}.dump();
  bool ok1 = false, ok2 = false, ok3 = false;
  double ours = timed({invoke, "ocr_pdf", args}, &ok1);
  // ocrmypdf at its fastest setting for the same job: a plain searchable PDF, no optimisation.
  double theirs_fast = timed({"ocrmypdf", "-q", "-l", "eng", "--image-dpi", "150", "--output-type", "pdf", "--optimize", "0",
                              dir.file("scan.pdf"), dir.file("theirs-fast.pdf")},
                             &ok2);
  double theirs_default = timed({"ocrmypdf", "-q", "-l", "eng", "--image-dpi", "150", dir.file("scan.pdf"), dir.file("theirs.pdf")}, &ok3);
  if (!ok1) return 1;
  auto ppm = [](double s) { return kPages / s * 60.0; };
  std::printf("ocr_pdf (ocr-process)            %6.2f s  %6.1f pages/min\n", ours, ppm(ours));
  if (ok2) std::printf("ocrmypdf --output-type pdf -O0   %6.2f s  %6.1f pages/min  (ours x%.2f)\n", theirs_fast, ppm(theirs_fast), theirs_fast / ours);
  if (ok3) std::printf("ocrmypdf (defaults, PDF/A)       %6.2f s  %6.1f pages/min  (ours x%.2f)\n", theirs_default, ppm(theirs_default), theirs_default / ours);
  return 0;
}
