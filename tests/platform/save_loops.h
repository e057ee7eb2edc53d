// Saves that replace a file the window knows, repeated in the real window:
// the merge written over one of its own inputs, Save As over the file another
// tab shows, and Ctrl+S on the file that Save As from the other tab replaces. The GTK save
// dialog and its question whether to replace are answered with real keys on
// a display of the window's own. Shared by the window test (a few rounds)
// and bench/window_save_loops.cpp (fifty, and answers held past the web
// engine's idle time). Include it after every other header (x_input.h).
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include "tests/platform/webdriver_window.h"
#include "tests/platform/x_input.h"

namespace kavro_test {

// How many rounds of a loop ended well, and why the first bad one failed.
struct LoopOutcome {
  int done = 0, asked = 0;
  std::string failure;
  std::string figure() const { return std::to_string(done) + "/" + std::to_string(asked); }
};

// qpdf's page count of a file, or -1 when qpdf finds it damaged.
inline int qpdf_pages(const std::string& path) {
  if (command_output("qpdf --check '" + path + "' >/dev/null 2>&1; echo $?") != "0\n") return -1;
  return std::atoi(command_output("qpdf --show-npages '" + path + "' 2>/dev/null").c_str());
}

// The window (the WebDriver test host) on a display of its own, with private
// folders under `s`, opening `documents` in tabs.
class SaveLoopWindow {
 public:
  SaveLoopWindow(const Scratch& s, const std::vector<std::string>& documents) : s_(s), x_(s.dir.string()) {
    if (!x_.why_not().empty()) {
      why_not_ = x_.why_not();
      return;
    }
    env_ = private_window_env(s);
    env_["DISPLAY"] = x_.name();
    try {
      page_ = std::make_unique<WebDriverWindow>(std::vector<std::string>{documents.front()}, env_, s.dir.string());
    } catch (const std::exception& e) {
      why_not_ = std::string("no window came up: ") + e.what();
      return;
    }
    using namespace std::chrono_literals;
    if (!page_->wait_for("document.querySelector('[data-testid=page-image]')?.naturalWidth > 0", 120s)) {
      why_not_ = "the first document did not show";
      return;
    }
    page_->answer_open_dialog_from_page();
    for (size_t i = 1; i < documents.size(); ++i) {
      if (!page_->open_in_new_tab(documents[i], static_cast<int>(i + 1))) {
        why_not_ = "the document " + documents[i] + " did not open in a tab";
        return;
      }
    }
    input_ = std::make_unique<Input>(x_.display());
  }

  // Empty when the window is up.
  const std::string& why_not() const { return why_not_; }
  WebDriverWindow& page() { return *page_; }
  Input& input() { return *input_; }
  Display* display() const { return x_.display(); }

  // The window still answers: a script runs in the page and a command comes
  // back through its own channel, and nothing reported an allocator failure.
  bool alive(std::string* why) {
    try {
      json home = page_->async_script(
          "const done = arguments[arguments.length - 1];"
          "window.webkit.messageHandlers.kavro.postMessage(JSON.stringify({cmd: 'get_home_dir', args: {}}))"
          ".then((r) => done(JSON.parse(r)), (e) => done(String(e)));");
      if (home.value("ok", false) != true) {
        *why = "the page's channel does not answer: " + home.dump();
        return false;
      }
    } catch (const std::exception& e) {
      *why = std::string("the window is gone: ") + e.what();
      return false;
    }
    const std::string& log = page_->log();
    if (auto at = log.find("pas panic"); at != std::string::npos) {
      *why = "the web engine's allocator failed: " + log.substr(at, 200);
      return false;
    }
    return true;
  }

  // Activates the page control found by `selector` whose text contains `text`.
  bool press(const std::string& selector, const std::string& text) {
    return page_->script(
               "const b = [...document.querySelectorAll(arguments[0])].find((e) => e.textContent.includes(arguments[1]));"
               "if (b && !b.disabled) b.click(); return !!b && !b.disabled;",
               json::array({selector, text})) == true;
  }

  // What the page's open dialog answers from now on: a path or a list of paths.
  void answer_open(const nlohmann::json& chosen) { page_->set_open_answer(chosen); }

  void menu(const std::string& id) {
    page_->script("window.dispatchEvent(new CustomEvent('kavro-menu', { detail: arguments[0] }))", json::array({id}));
  }

 private:
  using json = nlohmann::json;
  const Scratch& s_;
  PrivateDisplay x_;
  WebDriverWindow::Env env_;
  std::unique_ptr<WebDriverWindow> page_;
  std::unique_ptr<Input> input_;
  std::string why_not_;
};

inline const char* kDialogOutcome =
    "document.querySelector('[data-testid=merge-success]') || document.querySelector('[data-testid=dialog-error]')";

// Tools > Merge PDF on `first` and `second`, written over `first` each round
// (the dialog answered after `hold`, "Replace" answered): the file gains the
// pages of `second` each time and the window stays.
inline LoopOutcome merge_over_own_input(SaveLoopWindow& w, const std::string& first, const std::string& second,
                                        int rounds, std::chrono::milliseconds hold) {
  using namespace std::chrono_literals;
  LoopOutcome out;
  out.asked = rounds;
  auto& page = w.page();
  // The files are added as the open dialog would give them; the save dialog is GTK's own.
  w.answer_open(nlohmann::json::array({first, second}));
  w.menu("merge");
  if (!page.wait_for("document.querySelector('[role=dialog]')", 20s) || !w.press("[role=dialog] button", "Aggiungi file") ||
      !page.wait_for("document.querySelectorAll('[role=dialog] li').length === 2", 20s)) {
    out.failure = "the merge dialog did not take the two files";
    return out;
  }
  int pages = qpdf_pages(first);
  const int added = qpdf_pages(second);
  for (int i = 0; i < rounds; ++i) {
    const std::string round = "round " + std::to_string(i + 1) + ": ";
    std::string why;
    if (!page.wait_for("[...document.querySelectorAll('[role=dialog] button')].some((b) => b.textContent === 'Unisci' && !b.disabled)", 20s) ||
        !w.press("[role=dialog] button", "Unisci")) {
      out.failure = round + "the merge button is not there";
      return out;
    }
    if (!answer_save_dialog(w.display(), w.input(), "Salva il PDF unito", first, hold, true, &why) ||
        !page.wait_for(kDialogOutcome, 60s) || !w.alive(&why)) {
      out.failure = round + (why.empty() ? "no outcome" : why);
      return out;
    }
    const std::string error = page.script("return document.querySelector('[data-testid=dialog-error]')?.textContent ?? ''");
    pages += added;
    if (!error.empty() || qpdf_pages(first) != pages) {
      out.failure = round + "the merged file is wrong (" + std::to_string(qpdf_pages(first)) + " pages, " +
                    std::to_string(pages) + " expected) " + error;
      return out;
    }
    w.press("[data-testid=merge-success] button", "Non aprire");
    page.wait_for("!document.querySelector('[data-testid=merge-success]')", 10s);
    ++out.done;
  }
  return out;
}

// A page expression: the tab of `file` is the active one and its page is shown.
inline std::string tab_shown(const std::string& file) {
  return "document.querySelector('[data-testid=tab][aria-selected=true]')?.textContent.includes(" +
         nlohmann::json(std::filesystem::path(file).filename().string()).dump() +
         ") && document.querySelector('[data-testid=annotation-layer]') && "
         "document.querySelector('[data-testid=page-image]')?.complete";
}

// From the tab of `source`, File > Save As over `target`, which the other tab
// shows ("Replace" answered): the target gets the source's bytes, its tab is
// shown again with them, and the window stays.
inline LoopOutcome save_as_over_other_tab(SaveLoopWindow& w, const std::string& source, const std::string& target,
                                          int rounds, std::chrono::milliseconds hold) {
  using namespace std::chrono_literals;
  LoopOutcome out;
  out.asked = rounds;
  auto& page = w.page();
  const std::string source_name = std::filesystem::path(source).filename();
  for (int i = 0; i < rounds; ++i) {
    const std::string round = "round " + std::to_string(i + 1) + ": ";
    std::string why;
    w.press("[data-testid=tab]", source_name);
    if (!page.wait_for(tab_shown(source), 20s)) {
      out.failure = round + "the source's tab did not come forward";
      return out;
    }
    page.chord({"\uE009", "\uE008", "s"});  // Ctrl+Shift+S: Save As
    if (!answer_save_dialog(w.display(), w.input(), "Salva con nome", target, hold, true, &why) ||
        !page.wait_for(tab_shown(target), 60s) ||
        !w.alive(&why)) {
      out.failure = round + (why.empty() ? "the target's tab did not come forward" : why);
      return out;
    }
    if (command_output("cmp -s '" + source + "' '" + target + "'; echo $?") != "0\n" || qpdf_pages(target) < 1) {
      out.failure = round + "the target does not hold the source";
      return out;
    }
    ++out.done;
  }
  return out;
}

// Ctrl+S of a typed note in the tab of `path`, the file Save As writes from
// the other tab (`other`; the page keeps one tab per file, so this is the
// file another tab's save replaces): the file holds each note (pdftotext), the
// other tab comes forward again, and the window stays.
inline LoopOutcome ctrl_s_on_replaced_file(SaveLoopWindow& w, const std::string& path, const std::string& other,
                                           int rounds) {
  using namespace std::chrono_literals;
  LoopOutcome out;
  out.asked = rounds;
  auto& page = w.page();
  const std::string escape = "\uE00C", control = "\uE009";
  auto bring = [&](const std::string& file) {
    w.press("[data-testid=tab]", std::filesystem::path(file).filename());
    return page.wait_for(tab_shown(file), 30s);
  };
  for (int i = 0; i < rounds; ++i) {
    const std::string round = "round " + std::to_string(i + 1) + ": ", note = "nota " + std::to_string(i + 1);
    std::string why;
    if (!bring(path)) {
      out.failure = round + "the file's tab did not come forward";
      return out;
    }
    // The layer is made anew when the saved file shows again: its box once it stays.
    nlohmann::json box;
    for (auto until = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms)) {
      nlohmann::json now = page.script(
          "const l = document.querySelector('[data-testid=annotation-layer]'); if (!l) return null;"
          "const r = l.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]");
      if (!now.is_null() && now == box) break;
      box = now;
    }
    if (box.is_null()) {
      out.failure = round + "no annotation layer";
      return out;
    }
    page.type("t");
    if (!page.wait_for("document.querySelector('[data-testid=tool-text]')?.getAttribute('aria-pressed') === 'true'", 10s)) {
      out.failure = round + "the text tool did not become active after its key";
      return out;
    }
    page.pointer_path({{static_cast<int>(box[0].get<double>() + box[2].get<double>() * 0.3),
                        static_cast<int>(box[1].get<double>() + box[3].get<double>() * (0.2 + 0.01 * (i % 50)))}});
    if (!page.wait_for("document.querySelector('[data-testid=text-editor]')", 10s)) {
      out.failure = round + "no text box for the note";
      return out;
    }
    page.type(note);
    page.chord({escape});
    page.chord({control, "s"});
    bool saved = false;
    for (auto until = std::chrono::steady_clock::now() + 30s; !saved && std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms))
      saved = command_output("pdftotext '" + path + "' - 2>/dev/null").find(note) != std::string::npos;
    if (!saved || qpdf_pages(path) < 1 || !w.alive(&why)) {
      out.failure = round + (why.empty() ? "the note is not in the file" : why);
      return out;
    }
    if (!bring(other) || !w.alive(&why)) {
      out.failure = round + (why.empty() ? "the other tab did not come forward" : why);
      return out;
    }
    ++out.done;
  }
  return out;
}

}  // namespace kavro_test
