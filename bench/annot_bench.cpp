// Flattening and watermark speed on a 1000-page document, run by hand:
//   build/bench/bench_annot_bench [pages] [runs]
// Times, on the same input, a plain `qpdf in.pdf out.pdf` (the floor: a full
// rewrite), flatten_annotations with one annotation on every page (target:
// within 1.5x of the floor), `qpdf --overlay stamp.pdf -- in.pdf out.pdf`
// and add_watermark with a text (target: no slower than the overlay).
// Each figure is the median of `runs` (default 9) runs, wall clock and CPU
// (user+sys, of this process or of the qpdf child); ours run in this process.
// The targets are on wall clock of the whole command. Our commands fsync the
// output before the rename and qpdf does not: the "fsync share" line is the
// median cost of that durability step for a file of the output's size
// (atomic write minus a plain write of the same bytes), so a noisy disk can
// be told apart from slow code.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "src/pdf/annotations/flatten.h"
#include "src/pdf/pages/watermark.h"
#include "src/util/fs_util.h"
#include "tests/pdf_fixtures.h"

using namespace kavro_desktop_lib::pdf::annotations;
namespace fs_util = kavro_desktop_lib::fs_util;

namespace {

struct Timing {
  double wall = 0, cpu = 0;
};

double cpu_seconds() {
  auto tv = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  rusage self{}, children{};
  ::getrusage(RUSAGE_SELF, &self);
  ::getrusage(RUSAGE_CHILDREN, &children);
  return tv(self.ru_utime) + tv(self.ru_stime) + tv(children.ru_utime) + tv(children.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

Timing measure(int runs, const std::function<bool()>& run) {
  std::vector<double> wall, cpu;
  for (int i = 0; i < runs; ++i) {
    const double c0 = cpu_seconds();
    const auto start = std::chrono::steady_clock::now();
    if (!run()) {
      std::fprintf(stderr, "run failed\n");
      std::exit(1);
    }
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    cpu.push_back(cpu_seconds() - c0);
  }
  return {median(wall), median(cpu)};
}

bool tool(const std::vector<std::string>& argv) { return kavro_test::run_command(argv).exit_code == 0; }

bool plain_write(const std::string& path, const std::string& bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  return ::close(fd) == 0 && ok;
}

// Median extra wall time of the atomic, fsynced write over a plain one.
double fsync_share(int runs, const std::string& dir, const std::string& sample) {
  const std::string bytes = kavro_test::read_bytes(sample);
  const std::string plain = dir + "/plain.bin", atomic = dir + "/atomic.bin";
  const Timing p = measure(runs, [&] { return plain_write(plain, bytes); });
  const Timing a = measure(runs, [&] { return fs_util::write_file_atomic(atomic, bytes).ok(); });
  return std::max(0.0, a.wall - p.wall);
}

}  // namespace

int main(int argc, char** argv) {
  const int pages = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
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

  const Timing rewrite = measure(runs, [&] { return tool({"qpdf", in, out}); });
  const Timing flatten = measure(runs, [&] { return flatten_annotations(in, annots, out).ok(); });
  const double flatten_fsync = fsync_share(runs, dir.path(), out);
  const Timing overlay = measure(runs, [&] { return tool({"qpdf", "--overlay", stamp, "--", in, out}); });
  const Timing watermark = measure(runs, [&] { return add_watermark(wm).ok(); });
  const double watermark_fsync = fsync_share(runs, dir.path(), out);

  std::printf("%d pages, median of %d runs\n", pages, runs);
  std::printf("%-36s %9s %9s %9s\n", "operation", "wall s", "cpu s", "ratio");
  auto row = [](const char* name, const Timing& t, double floor, const char* target) {
    std::printf("%-36s %9.3f %9.3f %9.2f  %s\n", name, t.wall, t.cpu, t.wall / floor, target);
  };
  row("qpdf in.pdf out.pdf (floor)", rewrite, rewrite.wall, "");
  row("flatten_annotations, 1 per page", flatten, rewrite.wall, "(target <= 1.50)");
  std::printf("%-36s %9.3f\n", "  of which fsync+rename (est.)", flatten_fsync);
  row("qpdf --overlay stamp.pdf (floor)", overlay, overlay.wall, "");
  row("add_watermark, text", watermark, overlay.wall, "(target <= 1.00)");
  std::printf("%-36s %9.3f\n", "  of which fsync+rename (est.)", watermark_fsync);
  return 0;
}
