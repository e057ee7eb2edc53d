// Saves that replace a file the window knows, fifty rounds each, in the real
// window (run by hand, under a session bus; the window gets an X display of
// its own):
//   dbus-run-session -- build/bench/bench_window_save_loops [rounds] [hold-ms]
// Loops (tests/platform/save_loops.h): Tools > Merge PDF written over one of
// its own inputs, GTK's save dialog and its "Replace" answered with real keys
// after `hold-ms` (default 300; above 10000 every answer comes after the web
// engine let its idle script context go); Save As over the file another tab
// shows; Ctrl+S of a note on that file. Prints "done/asked" per loop and the
// first failure. KAVRO_WEBKIT_HOST=a wrapper runs the window under a checker
// (valgrind with Malloc=1, so the engine's own frees are seen too).
#include <cstdio>
#include <cstdlib>

#include "tests/pdf_fixtures.h"
#include "tests/platform/save_loops.h"

using kavro_test::LoopOutcome;
using kavro_test::SaveLoopWindow;
using kavro_test::Scratch;

namespace {

void print(const char* loop, const LoopOutcome& out) {
  std::printf("%-44s %s%s%s\n", loop, out.figure().c_str(), out.failure.empty() ? "" : "  first failure: ",
              out.failure.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
  const std::chrono::milliseconds hold(argc > 2 ? std::max(0, std::atoi(argv[2])) : 300);
  bool all = true;
  auto loop = [&](const char* name, const std::vector<std::string>& docs, auto run) {
    Scratch s;
    std::filesystem::create_directories(s.path("docs"));
    for (const char* n : {"m_in1", "m_in2", "ziel"}) kavro_test::text_pdf(s.path(std::string("docs/") + n + ".pdf"), 1);
    kavro_test::text_pdf(s.path("docs/quelle.pdf"), 2);
    std::vector<std::string> open;
    for (const auto& d : docs) open.push_back(s.path("docs/" + d));
    SaveLoopWindow w(s, open);
    if (!w.why_not().empty()) {
      std::fprintf(stderr, "cannot run %s: %s\n", name, w.why_not().c_str());
      all = false;
      return;
    }
    LoopOutcome out = run(w, s);
    print(name, out);
    all = all && out.done == out.asked;
  };
  std::printf("rounds: %d, dialog answered after %lld ms\n", rounds, static_cast<long long>(hold.count()));
  loop("merge written over its own input:", {"quelle.pdf"}, [&](SaveLoopWindow& w, const Scratch& s) {
    return kavro_test::merge_over_own_input(w, s.path("docs/m_in1.pdf"), s.path("docs/m_in2.pdf"), rounds, hold);
  });
  loop("Save As over the file another tab shows:", {"quelle.pdf", "ziel.pdf"}, [&](SaveLoopWindow& w, const Scratch& s) {
    return kavro_test::save_as_over_other_tab(w, s.path("docs/quelle.pdf"), s.path("docs/ziel.pdf"), rounds, hold);
  });
  loop("Ctrl+S on the file Save As replaced:", {"quelle.pdf", "ziel.pdf"}, [&](SaveLoopWindow& w, const Scratch& s) {
    auto as = kavro_test::save_as_over_other_tab(w, s.path("docs/quelle.pdf"), s.path("docs/ziel.pdf"), 1, hold);
    if (as.done != 1) return as;
    return kavro_test::ctrl_s_on_replaced_file(w, s.path("docs/ziel.pdf"), s.path("docs/quelle.pdf"), rounds);
  });
  return all ? 0 : 1;
}
