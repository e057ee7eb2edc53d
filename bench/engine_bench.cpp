// Engine helper benchmark (run by hand: build/bench/bench_engine_bench [workdir]).
//
//  1. search_pdf on a 400-page text document through kavro-invoke (a process
//     per call, helpers included) against `pdfgrep -c` of the same word.
//  2. A repeated search_pdf on an unchanged 1000-page document in one
//     process (as in the window): answered from the page-text cache.
//  3. The 100 first pages rendered through the dispatcher at 108 dpi (PNG and
//     Base64 included) against `mutool draw -r 108` of the same pages.
//  4. Peak memory (VmHWM) of the pool's helpers after reading the 1000 pages.
//
// Targets: 1 >= 3x, 2 <= 50 ms, 3 >= 3x. Prints the figures and the core count.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "src/engine_pool/engine_pool.h"
#include "tests/pdf_fixtures.h"

namespace pool = kavro_desktop_lib::engine_pool;
using nlohmann::json;

namespace {

long vm_hwm_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavro_test;
  std::string dir = argc > 1 ? argv[1] : (std::filesystem::temp_directory_path() / "kavro_engine_bench").string();
  std::filesystem::create_directories(dir);
  ensure_pdfium_search_dirs();
  const std::string invoker = std::string(KAVRO_BUILD_DIR) + "/kavro-invoke";
  const std::string doc400 = text_pdf(dir + "/400.pdf", 400);
  const std::string doc1000 = text_pdf(dir + "/1000.pdf", 1000);
  std::printf("cores: %u, helpers: %u\n", std::thread::hardware_concurrency(),
              pool::settings_from_environment().helpers);

  // 1. Process per call on both sides.
  const std::string args = json{{"path", doc400}, {"query", "gamma"}, {"mode", "substring"}}.dump();
  CommandOutput out;
  double ours = median_seconds([&] { out = run_command({invoker, "search_pdf", args}); }, 9);
  CommandOutput grep;
  double theirs = median_seconds([&] { grep = run_command({"pdfgrep", "-c", "gamma", doc400}); }, 9);
  size_t hits = json::parse(out.out, nullptr, false).size();
  std::printf("search_pdf 400 pages (kavro-invoke)  %8.1f ms   pdfgrep -c %8.1f ms   %.2fx   hits %zu / %s",
              ours * 1e3, theirs * 1e3, theirs / ours, hits, grep.out.c_str());
  // What bounds it: a kavro-invoke call that does nothing, and the pool size.
  double nothing = median_seconds([&] { run_command({invoker, "no_such_command", "{}"}); }, 9);
  std::printf("kavro-invoke answering a command not found: %8.1f ms\n", nothing * 1e3);
  for (const char* helpers : {"2", "4", "8"}) {
    double t = median_seconds(
        [&] { run_command({"/usr/bin/env", std::string("KAVRO_ENGINE_HELPERS=") + helpers, invoker, "search_pdf", args}); }, 9);
    std::printf("search_pdf 400 pages, %s helper(s): %8.1f ms\n", helpers, t * 1e3);
  }

  // 2-4 in one process with the pool, as in the window.
  auto settings = pool::settings_from_environment();
  settings.executable = invoker;  // this program has no engine mode
  pool::install(settings);
  pool::Pool& p = *pool::shared();
  const json search1000 = {{"path", doc1000}, {"query", "gamma"}, {"mode", "whole-word"}};
  double first = median_seconds([&] { invoke("search_pdf", search1000); }, 1);
  double again = median_seconds([&] { invoke("search_pdf", search1000); }, 5);
  std::printf("search_pdf 1000 pages in one process: first %8.1f ms, repeated %8.2f ms\n", first * 1e3, again * 1e3);
  long peak = 0;
  for (pid_t pid : p.helper_pids()) peak += vm_hwm_kib(pid);
  std::printf("pool peak memory after 1000 pages: %.1f MiB over %zu helpers\n", peak / 1024.0, p.helper_pids().size());

  std::vector<std::pair<std::string, json>> renders;
  for (int i = 0; i < 100; ++i)
    renders.push_back({"render_page", {{"path", doc400}, {"pageIndex", i}, {"options", {{"scale", 1.5}}}}});
  double rendered = median_seconds([&] { invoke_concurrently(renders); }, 3);
  double mutool = median_seconds(
      [&] { run_command({"mutool", "draw", "-q", "-r", "108", "-o", dir + "/m%d.png", doc400, "1-100"}); }, 3);
  std::printf("render 100 pages at 108 dpi: dispatcher %8.1f ms   mutool draw %8.1f ms   %.2fx\n", rendered * 1e3,
              mutool * 1e3, mutool / rendered);
  pool::uninstall();
  return 0;
}
