// Saves that replace a file the window knows, in the real window with GTK's
// own save dialog answered by real keys: the merge written over one of its
// inputs, one such answer given after the web engine let its idle script
// context go (the answer once freed a string the engine still listed, and a
// later equal answer ended the window in the engine's allocator), Save As
// over the file another tab shows, and Ctrl+S on that file. Fifty rounds of each: bench/window_save_loops.cpp. Skipped, with
// the reason, where no display or window comes up.
#include <gtest/gtest.h>

#include "tests/pdf_fixtures.h"
#include "tests/platform/save_loops.h"

using kavro_test::SaveLoopWindow;
using kavro_test::Scratch;
using namespace std::chrono_literals;

namespace {

class WindowSaves : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The display is the window's own (save_loops.h): none is needed here.
    if (access(kavro_test::kWebDriverBinary, X_OK) != 0) {
      skip_ = std::string(kavro_test::kWebDriverBinary) + " is not installed (webkit2gtk-driver)";
      return;
    }
    scratch_ = new Scratch;
    const Scratch& s = *scratch_;
    std::filesystem::create_directories(s.path("docs"));
    kavro_test::text_pdf(s.path("docs/quelle.pdf"), 2);
    kavro_test::text_pdf(s.path("docs/ziel.pdf"), 1);
    kavro_test::text_pdf(s.path("docs/m_in1.pdf"), 1);
    kavro_test::text_pdf(s.path("docs/m_in2.pdf"), 1);
    window_ = new SaveLoopWindow(s, {s.path("docs/quelle.pdf"), s.path("docs/ziel.pdf")});
    if (!window_->why_not().empty()) skip_ = window_->why_not();
  }
  static void TearDownTestSuite() {
    delete window_;
    delete scratch_;
    window_ = nullptr;
    scratch_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  static std::string path(const std::string& rel) { return scratch_->path(rel); }

  static inline Scratch* scratch_ = nullptr;
  static inline SaveLoopWindow* window_ = nullptr;
  static inline std::string skip_;
};

TEST_F(WindowSaves, SaveAsOverTheFileAnotherTabShowsThenCtrlSThere) {
  auto as = kavro_test::save_as_over_other_tab(*window_, path("docs/quelle.pdf"), path("docs/ziel.pdf"), 4, 200ms);
  EXPECT_EQ(as.done, as.asked) << as.failure;
  ASSERT_EQ(as.done, as.asked);
  auto save = kavro_test::ctrl_s_on_replaced_file(*window_, path("docs/ziel.pdf"), path("docs/quelle.pdf"), 4);
  EXPECT_EQ(save.done, save.asked) << save.failure;
}

TEST_F(WindowSaves, MergeWrittenOverItsOwnInput) {
  auto out = kavro_test::merge_over_own_input(*window_, path("docs/m_in1.pdf"), path("docs/m_in2.pdf"), 8, 200ms);
  EXPECT_EQ(out.done, out.asked) << out.failure;
}

// The engine lets its script context go after ten idle seconds: the dialog is
// held past that, then the same answer (the same path) is given again.
TEST_F(WindowSaves, TheSameAnswerAfterTheEngineWentIdle) {
  auto held = kavro_test::merge_over_own_input(*window_, path("docs/m_in1.pdf"), path("docs/m_in2.pdf"), 1, 12s);
  ASSERT_EQ(held.done, held.asked) << held.failure;
  auto again = kavro_test::merge_over_own_input(*window_, path("docs/m_in1.pdf"), path("docs/m_in2.pdf"), 3, 200ms);
  EXPECT_EQ(again.done, again.asked) << again.failure;
}

}  // namespace
