// The window while its engine helpers are killed from outside: the page the
// user reads next still renders, a render cut by the kill shows the engine's
// error text instead of waiting for ever, and a text annotation typed before
// the kills is still there and is saved into the file (read back by
// pdftotext, checked by qpdf); a writer whose helper dies inside PDFium
// answers an error while another tab still renders and searches. Driven
// through WebDriver in the real WebKitGTK window; skipped, with the reason,
// where no window can come up.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "src/engine_pool/engine_pool.h"
#include "tests/pdf_fixtures.h"
#include "tests/platform/webdriver_window.h"

using kavro_test::Scratch;
using kavro_test::WebDriverWindow;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

const std::string kPageDown = "\uE00F", kPageUp = "\uE00E", kEscape = "\uE00C";

// The engine helpers of the window process.
std::vector<pid_t> engine_helpers(pid_t window) {
  std::vector<pid_t> out;
  for (const auto& p : kavro_test::children_of(window))
    if (p.argv.size() > 1 && p.argv[1] == kavro_desktop_lib::engine_pool::kEngineModeArg) out.push_back(p.pid);
  return out;
}

// The state letter of process `pid` (proc(5)), or '?'.
char process_state(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}

// The window's helpers once none works or starts: the same set, each asleep
// on its channel, and the same number of thumbnails shown, across half a
// second. The side views' jobs (thumbnails, one after the other) go on after
// the page is shown and may start more helpers; one started after a snapshot
// would take the job a step means to cut.
std::vector<pid_t> quiet_helpers(WebDriverWindow& w) {
  const pid_t window = w.window_pid();
  std::vector<pid_t> last;
  json last_thumbnails;
  int quiet = 0;
  for (auto until = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < until && quiet < 5;) {
    std::vector<pid_t> now = engine_helpers(window);
    std::sort(now.begin(), now.end());
    json thumbnails = w.script("return document.querySelectorAll('[data-testid=thumbnail-image]').length");
    const bool asleep = !now.empty() && std::all_of(now.begin(), now.end(), [](pid_t p) { return process_state(p) == 'S'; });
    quiet = asleep && now == last && thumbnails == last_thumbnails ? quiet + 1 : 0;
    last = std::move(now);
    last_thumbnails = std::move(thumbnails);
    std::this_thread::sleep_for(100ms);
  }
  return last;
}

// Whether a channel of one of `pids` holds bytes its helper has not read
// yet (ss's receive queue of the helper's own socket end): a job handed to a
// stopped helper.
bool job_waits_on(const std::vector<pid_t>& pids) {
  std::istringstream lines(kavro_test::command_output("ss -xpn 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string netid, state;
    long queued = 0;
    if (!(fields >> netid >> state >> queued) || queued <= 0) continue;
    for (pid_t p : pids)
      if (line.find("pid=" + std::to_string(p) + ",") != std::string::npos) return true;
  }
  return false;
}

bool all_gone(const std::vector<pid_t>& pids) {
  for (pid_t p : pids)
    if (::kill(p, 0) == 0) return false;
  return true;
}

off_t size_of(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

const char* kImage = "document.querySelector('[data-testid=page-image]')";
const char* kStatus = "document.querySelector('[data-testid=status-page]')?.textContent";

}  // namespace

TEST(WindowEngineHelpers, KilledHelpersLeaveTheWindowWorkingAndTheAnnotationSaved) {
  if (auto why = kavro_test::missing_webdriver(); !why.empty()) GTEST_SKIP() << why;
  Scratch s;
  WebDriverWindow::Env env = private_window_env(s);
  const std::string pdf = kavro_test::text_pdf(s.path("Lettera.pdf"), 4);
  const off_t before = size_of(pdf);
  std::unique_ptr<WebDriverWindow> w;
  try {
    w = std::make_unique<WebDriverWindow>(std::vector<std::string>{pdf}, env, s.dir.string());
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no window came up: " << e.what();
  }
  auto page_shown = [&](int page) {
    return w->wait_for(std::string(kStatus) + " === 'Pagina " + std::to_string(page) + " / 4' && " + kImage +
                           "?.complete && " + kImage + ".naturalWidth > 0",
                       30s);
  };
  auto image_src = [&] { return w->script(std::string("return ") + kImage + "?.src ?? ''").get<std::string>(); };
  ASSERT_TRUE(page_shown(1)) << w->script("return document.body.innerText");
  // The page records the open-to-first-page time under test.
  EXPECT_TRUE(w->wait_for("performance.getEntriesByName('kavro:open-to-first-page').length === 1", 10s));
  const std::string page1 = image_src();

  // A text annotation typed on page 1 before any kill.
  json box = w->script(
      "const r = document.querySelector('[data-testid=annotation-layer]').getBoundingClientRect();"
      "return [r.x, r.y, r.width, r.height]");
  w->type("t");
  ASSERT_TRUE(w->wait_for("document.querySelector('[data-testid=tool-text]')?.getAttribute('aria-pressed') === 'true'", 10s));
  w->pointer_path({{static_cast<int>(box[0].get<double>() + box[2].get<double>() * 0.3),
                    static_cast<int>(box[1].get<double>() + box[3].get<double>() * 0.4)}});
  ASSERT_TRUE(w->wait_for("document.querySelector('[data-testid=text-editor]')", 10s));
  w->type("kavro resta");
  w->chord({kEscape});
  ASSERT_TRUE(w->wait_for("document.querySelectorAll('[data-annotation-type=text]').length === 1", 10s));

  const pid_t window = w->window_pid();
  ASSERT_GT(window, 0);
  const std::vector<pid_t> first = quiet_helpers(*w);
  ASSERT_FALSE(first.empty()) << "the window rendered without engine helpers";

  // 1. Killed while idle: the next page renders with new helpers.
  for (pid_t p : first) ::kill(p, SIGKILL);
  w->chord({kPageDown});
  ASSERT_TRUE(page_shown(2)) << w->script("return document.body.innerText");
  EXPECT_NE(image_src(), page1);
  const std::vector<pid_t> second = quiet_helpers(*w);
  ASSERT_FALSE(second.empty());
  for (pid_t p : second) EXPECT_EQ(std::count(first.begin(), first.end(), p), 0) << p;

  // 2. Killed during a job: every helper is stopped, the next page's render
  // goes to one of them and waits; the kill ends it with the engine's error.
  for (pid_t p : second) ::kill(p, SIGSTOP);
  w->chord({kPageDown});
  ASSERT_TRUE(w->wait_for("document.querySelector('[data-testid=page-loading]')", 10s));
  // The kill comes once the render is handed to one of them.
  bool handed = false;
  for (auto until = std::chrono::steady_clock::now() + 30s; !handed && std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(20ms))
    handed = job_waits_on(second);
  ASSERT_TRUE(handed) << "the render never reached a helper: " << kavro_test::command_output("ss -xpn 2>&1");
  for (pid_t p : second) ::kill(p, SIGKILL);
  const std::string cut = kavro_desktop_lib::engine_pool::kHelperCrashedText;
  ASSERT_TRUE(w->wait_for("document.querySelector('[role=alert]')?.textContent.includes(" + json(cut).dump() + ")",
                          30s))
      << w->script("return document.body.innerText");
  for (auto until = std::chrono::steady_clock::now() + 10s; !all_gone(second) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(all_gone(second));

  // The cut page renders when asked again, and the next one too.
  w->chord({kPageDown});
  ASSERT_TRUE(page_shown(4)) << w->script("return document.body.innerText");
  w->chord({kPageUp});
  ASSERT_TRUE(page_shown(3)) << w->script("return document.body.innerText");
  // A command through the page's own channel answers from a new helper.
  json text = w->async_script(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.kavro.postMessage(JSON.stringify({cmd: 'extract_page_text', args: {path: "
      "arguments[0], pageIndex: 2}})).then((r) => done(r), (e) => done(String(e)));",
      json::array({pdf}));
  EXPECT_NE(text.dump().find("Kavro page 3"), std::string::npos) << text.dump();

  // 3. The annotation is still on page 1, and saving burns it into the file.
  w->chord({"\uE011"});  // Home
  ASSERT_TRUE(page_shown(1));
  EXPECT_TRUE(w->wait_for("document.querySelectorAll('[data-annotation-type=text]').length === 1", 10s));
  json save = w->script(
      "const r = document.querySelector('[data-testid=save]').getBoundingClientRect();"
      "return [r.x + r.width / 2, r.y + r.height / 2]");
  w->pointer_path({{static_cast<int>(save[0].get<double>()), static_cast<int>(save[1].get<double>())}});
  for (auto until = std::chrono::steady_clock::now() + 30s; size_of(pdf) == before && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  // Written to a temporary file and renamed over the document: a new size is the whole new file.
  ASSERT_NE(size_of(pdf), before) << w->script("return document.body.innerText");
  std::string report;
  EXPECT_TRUE(kavro_test::qpdf_check_clean(pdf, &report)) << report;
  EXPECT_NE(kavro_test::pdftotext(pdf, 1).find("kavro resta"), std::string::npos) << kavro_test::pdftotext(pdf, 1);
  EXPECT_EQ(w->window_pid(), window);  // the same window all along
}

// A page tree whose intermediate node is damaged (PDFium's own insertion
// crashed on it; the insertion now goes through the object model, which
// refuses the tree): the page gets the refusal, the file is as it was, and
// the other tab still renders and searches in the same window. Helpers that
// end mid-job are the test above.
TEST(WindowEngineHelpers, AWriterRefusingADamagedTreeLeavesTheOtherTabWorking) {
  if (auto why = kavro_test::missing_webdriver(); !why.empty()) GTEST_SKIP() << why;
  Scratch s;
  WebDriverWindow::Env env = private_window_env(s);
  const std::string letter = kavro_test::text_pdf(s.path("Lettera.pdf"), 3);
  kavro_test::PdfShape tree;
  tree.pages = 3;
  tree.inherit = true;
  kavro_test::write_pdf(s.path("intero.pdf"), tree);
  const std::string damaged = s.path("Albero.pdf");
  kavro_test::damage_page_tree_node(s.path("intero.pdf"), damaged);
  const std::string bytes_before = kavro_test::read_bytes(damaged);
  std::unique_ptr<WebDriverWindow> w;
  try {
    w = std::make_unique<WebDriverWindow>(std::vector<std::string>{letter}, env, s.dir.string());
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no window came up: " << e.what();
  }
  ASSERT_TRUE(w->wait_for("document.querySelector('[data-testid=page-image]')?.naturalWidth > 0", 60s))
      << w->script("return document.body.innerText");
  w->answer_open_dialog_from_page();
  ASSERT_TRUE(w->open_in_new_tab(damaged, 2)) << w->script("return document.body.innerText");
  const pid_t window = w->window_pid();
  ASSERT_GT(window, 0);
  const std::vector<pid_t> helpers = quiet_helpers(*w);
  ASSERT_FALSE(helpers.empty());

  // The insertion the page's thumbnails ask for, over the file itself.
  json answer = w->async_script(
      "const done = arguments[arguments.length - 1];"
      "window.webkit.messageHandlers.kavro.postMessage(JSON.stringify({cmd: 'insert_blank_page', args: {path: "
      "arguments[0], afterIndex: 0, outputPath: arguments[0]}})).then((r) => done(['answered', r]), (e) => done(['failed', String(e)]));",
      json::array({damaged}));
  EXPECT_NE(answer.dump().find("albero delle pagine non valido"), std::string::npos) << answer.dump();
  EXPECT_EQ(kavro_test::read_bytes(damaged), bytes_before);
  EXPECT_EQ(w->window_pid(), window);

  // The other tab renders its pages and finds its words.
  ASSERT_TRUE(w->click_still("[data-testid=tab]", 0));
  auto page_shown = [&](int page) {
    return w->wait_for(std::string(kStatus) + " === 'Pagina " + std::to_string(page) + " / 3' && " + kImage +
                           "?.complete && " + kImage + ".naturalWidth > 0",
                       30s);
  };
  ASSERT_TRUE(page_shown(1)) << w->script("return document.body.innerText");
  w->chord({kPageDown});
  ASSERT_TRUE(page_shown(2)) << w->script("return document.body.innerText");
  w->chord({"\uE009", "f"});  // Control+F
  ASSERT_TRUE(w->wait_for("document.activeElement?.dataset.testid === 'search-input'", 10s))
      << w->script("return document.body.innerText");
  w->type("gamma");
  EXPECT_TRUE(w->wait_for("document.querySelectorAll('[data-testid=search-result]').length === 3", 30s))
      << w->script("return document.body.innerText");
  EXPECT_EQ(w->window_pid(), window);
}
