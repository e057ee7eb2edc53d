// The real window under a display: the embedded page loads from the page
// scheme, calls go through the script-message channel and back, and a later
// launch's events reach the page. Skipped, with the reason, where no display
// or web process can start.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "test_support.h"

using kavro_test::Child;
using kavro_test::command_output;

namespace {

int field(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + label.size());
}

}  // namespace

using kavro_test::Scratch;
using nlohmann::json;

TEST(WindowSmoke, PageRoundTripAndSecondLaunchEvents) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) GTEST_SKIP() << "no display (run under xvfb-run)";
  Scratch s;
  std::string pdf = s.file("Relazione.pdf");
  std::string other = s.file("sub/Allegato.PDF");
  for (const char* d : {"run", "data", "config", "cache", "tmp"}) std::filesystem::create_directories(s.path(d));
  chmod(s.path("run").c_str(), 0700);
  std::map<std::string, std::optional<std::string>> env = {
      {"XDG_RUNTIME_DIR", s.path("run")}, {"XDG_DATA_HOME", s.path("data")}, {"XDG_CONFIG_HOME", s.path("config")},
      {"XDG_CACHE_HOME", s.path("cache")}, {"TMPDIR", s.path("tmp")},        {"KAVRO_SMOKE_TEST", "1"},
  };
  const std::string kavro = std::string(KAVRO_BUILD_DIR) + "/kavro";
  Child app({kavro, "Relazione.pdf"}, env, s.dir.string());

  auto line = app.line_starting({"KAVRO_SMOKE ", "KAVRO_SMOKE_SKIP", "KAVRO_SMOKE_FAIL"}, std::chrono::seconds(150));
  ASSERT_TRUE(line) << "no answer from the window; its output:\n" << app.seen;
  if (line->rfind("KAVRO_SMOKE_SKIP", 0) == 0) GTEST_SKIP() << line->substr(17);
  ASSERT_EQ(line->rfind("KAVRO_SMOKE ", 0), 0u) << *line;
  json r = json::parse(line->substr(12));
  EXPECT_EQ(r["first"], json({{"ok", true}, {"value", pdf}}));
  EXPECT_EQ(r["second"], json({{"ok", true}, {"value", nullptr}}));
  EXPECT_EQ(r["missing"], json({{"ok", false}, {"error", "Command nosuch not found"}}));
  EXPECT_EQ(r["bytes"], json({{"ok", true}, {"value", nullptr}}));  // no page arguments to miss
  EXPECT_EQ(r["temp"], json({{"ok", true}, {"value", s.path("tmp")}}));
  EXPECT_EQ(r["outside"], json({{"ok", false}, {"error", "Percorso non consentito dall'ambito dei file: /etc/hostname"}}));
  EXPECT_EQ(r["notPermitted"], json({{"ok", false}, {"error", "shell command not permitted: window.set_title"}}));
  EXPECT_EQ(r["fullscreen"], json({{"ok", true}, {"value", false}}));
  EXPECT_EQ(r["origin"], "kavro-app://localhost");
  EXPECT_EQ(r["title"], "Kavro");
  EXPECT_EQ(r["evalPolicy"], "refused");  // the policy header is in force
  EXPECT_EQ(r["storage"], "yes");

  // The window as the X server sees it: size, place, minimum size, no frame.
  if (std::getenv("DISPLAY") && !command_output("command -v xwininfo xprop").empty()) {
    // The mapped top-level titled Kavro (GTK also makes an unmapped leader
    // window) of this very process: other window tests share the display.
    std::string info, id;
    std::string tree = command_output("xwininfo -root -tree");
    const std::string own_pid = "= " + std::to_string(app.pid()) + "\n";
    for (size_t at = tree.find("\"Kavro\""); at != std::string::npos && id.empty(); at = tree.find("\"Kavro\"", at + 1)) {
      size_t start = tree.rfind("0x", at);
      std::string candidate = tree.substr(start, tree.find(' ', start) - start);
      if (command_output("xprop -id " + candidate + " _NET_WM_PID").find(own_pid) == std::string::npos) continue;
      std::string i = command_output("xwininfo -id " + candidate);
      if (i.find("IsViewable") != std::string::npos) id = candidate, info = i;
    }
    ASSERT_FALSE(id.empty()) << tree;
    std::string root = command_output("xwininfo -root");
    EXPECT_EQ(field(info, "Width: "), 1280) << info;
    EXPECT_EQ(field(info, "Height: "), 800);
    EXPECT_NEAR(field(info, "Absolute upper-left X: "), (field(root, "Width: ") - 1280) / 2, 1);
    EXPECT_NEAR(field(info, "Absolute upper-left Y: "), (field(root, "Height: ") - 800) / 2, 1);
    std::string hints = command_output("xprop -id " + id + " WM_NORMAL_HINTS _MOTIF_WM_HINTS");
    EXPECT_NE(hints.find("program specified minimum size: 900 by 600"), std::string::npos) << hints;
    EXPECT_NE(hints.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x2, 0x0, 0x0"), std::string::npos) << hints;
  }

  std::string url = "kavro://share/tok-123";
  Child later({kavro, url, "Allegato.PDF"}, env, s.path("sub"));
  EXPECT_EQ(later.wait_exit(std::chrono::seconds(60)), 0);

  auto events = app.line_starting({"KAVRO_SMOKE_EVENTS ", "KAVRO_SMOKE_FAIL"}, std::chrono::seconds(90));
  ASSERT_TRUE(events) << app.seen;
  ASSERT_EQ(events->rfind("KAVRO_SMOKE_EVENTS ", 0), 0u) << *events;
  EXPECT_EQ(json::parse(events->substr(19)), json::array({json::array({"deep-link", url}), json::array({"open-file", other})}));
  EXPECT_EQ(app.wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_TRUE(std::filesystem::exists(s.path("data/applications/com.mervane.kavro.desktop")));
}
