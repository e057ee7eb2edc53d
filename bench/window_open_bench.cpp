// Window open benchmark (run by hand, under a display and a session bus):
//   xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
//     env LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 \
//     build/bench/bench_window_open_bench [runs]
//
// A 500-page text document opened in the real window (the WebKitGTK test host
// driven through WebDriver), timed by the page's own measure from the open
// being asked to the first page painted:
//   cold: the document given at launch (the window's first open; its engine
//         helpers start for it);
//   warm: another 500-page document handed to the running window by a second
//         launch, as from the desktop.
// Target: <= 300 ms. Prints every run, the medians, the core count and the load.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "tests/pdf_fixtures.h"
#include "tests/platform/webdriver_window.h"

using kavro_test::WebDriverWindow;
using namespace std::chrono_literals;

namespace {

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

// The page's measure of the latest open, in ms; negative when it is not there in time.
double open_measure(WebDriverWindow& w) {
  const std::string entry = "performance.getEntriesByName('kavro:open-to-first-page')[0]";
  if (!w.wait_for(entry, 60s)) return -1;
  return w.script("return " + entry + ".duration").get<double>();
}

}  // namespace

int main(int argc, char** argv) {
  if (auto why = kavro_test::missing_webdriver(); !why.empty()) {
    std::fprintf(stderr, "cannot run: %s\n", why.c_str());
    return 2;
  }
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  kavro_test::Scratch s;
  const std::string first = kavro_test::text_pdf(s.path("cinquecento.pdf"), 500);
  // A page 1 of its own: an image equal to the shown one would not load again.
  kavro_test::PdfShape other;
  other.pages = 500;
  other.width = 595;
  other.height = 842;
  const std::string second = s.path("altro.pdf");
  kavro_test::write_pdf(second, other);
  std::printf("cores: %u, load before: %s\n", std::thread::hardware_concurrency(), load_average().c_str());

  std::vector<double> cold, warm;
  for (int i = 0; i < runs; ++i) {
    const std::string home = s.path("run-" + std::to_string(i));
    for (const char* d : {"run", "data", "config", "cache", "tmp", "home"}) std::filesystem::create_directories(home + "/" + d);
    chmod((home + "/run").c_str(), 0700);
    WebDriverWindow::Env env = {
        {"XDG_RUNTIME_DIR", home + "/run"},   {"XDG_DATA_HOME", home + "/data"}, {"XDG_CONFIG_HOME", home + "/config"},
        {"XDG_CACHE_HOME", home + "/cache"}, {"TMPDIR", home + "/tmp"},       {"HOME", home + "/home"},
        {"KAVRO_RESOURCE_DIR", std::string(KAVRO_SOURCE_DIR) + "/resources"},
        {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
        {"GTK_THEME", "Adwaita"},
    };
    try {
      WebDriverWindow w({first}, env, s.dir.string());
      double c = open_measure(w);
      // The running window opens what a later launch hands it.
      kavro_test::Child later({WebDriverWindow::host_binary(), second}, env, s.dir.string());
      later.wait_exit(60s);
      double m = -1;
      if (w.wait_for("performance.getEntriesByName('kavro:open-to-first-page').length === 1 && "
                     "document.querySelector('[data-testid=status-page]')?.textContent === 'Pagina 1 / 500' && "
                     "document.querySelectorAll('[data-testid=tab]').length === 2",
                     60s))
        m = open_measure(w);
      else
        std::printf("run %d: the second document did not show: %s\n", i + 1,
                    w.script("return [...document.querySelectorAll('[data-testid=tab]')].map((t) => t.textContent).join(' | ') + ' / ' + "
                             "(document.querySelector('[data-testid=status-page]')?.textContent ?? '')")
                        .dump()
                        .c_str());
      std::printf("run %d: cold %8.1f ms   warm %8.1f ms\n", i + 1, c, m);
      std::fflush(stdout);
      if (c >= 0) cold.push_back(c);
      if (m >= 0) warm.push_back(m);
    } catch (const std::exception& e) {
      std::printf("run %d failed: %s\n", i + 1, e.what());
    }
  }
  std::printf("open 500 pages to first page painted: cold median %.1f ms, warm median %.1f ms (target <= 300 ms)\n",
              median(cold), median(warm));
  std::printf("load after: %s\n", load_average().c_str());
  return 0;
}
