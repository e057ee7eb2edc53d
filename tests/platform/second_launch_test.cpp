// Two processes: this test holds the single-instance socket as the running
// Kavro would, and the real executable is launched a second time. The later
// launch hands over before it needs a display.
#include <sys/stat.h>

#include <glib.h>
#include <gtest/gtest.h>

#include "src/platform/single_instance.h"
#include "src/startup.h"
#include "test_support.h"

namespace si = kavro_desktop_lib::platform::single_instance;
using kavro_test::Child;
using kavro_test::RecordingApp;
using kavro_test::Scratch;
using nlohmann::json;

namespace {

// The runtime folder must outlive the instance and the context, so the destructor tears those two
// down by hand before the members are destroyed. The app records what each launch did, and
// launches counts the handoffs received.
struct RunningInstance {
  Scratch scratch;
  GMainContext* ctx = g_main_context_new();
  std::unique_ptr<si::Instance> instance;
  RecordingApp app;
  int launches = 0;

  RunningInstance() {
    // The folder is private to its owner before acquire runs with it as the runtime folder.
    chmod(scratch.dir.c_str(), 0700);
    // Set only around acquire, then removed, so the test process does not keep it. second_launch
    // hands the same folder to the child explicitly, which is how the two meet.
    setenv("XDG_RUNTIME_DIR", scratch.dir.c_str(), 1);
    si::Role role;
    instance = si::Instance::acquire("com.mervane.kavro", {{"kavro"}, "/"}, &role);
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(role, si::Role::Primary);
    // A failed acquire leaves the object usable but not listening, so each test first asserts that
    // instance is set.
    if (instance)
      instance->listen([this](si::Launch l) {
        ++launches;
        kavro_desktop_lib::startup::handle_second_instance(si::resolve_against_sender(l), app);
      }, ctx);
  }
  ~RunningInstance() {
    // The listener was attached to ctx and its callback captures this, so it has to go before the
    // context is released and before app and launches are destroyed.
    instance.reset();
    g_main_context_unref(ctx);
  }

  // Launch build/kavro again and serve until it has ended; its exit code.
  std::optional<int> second_launch(const std::vector<std::string>& args, const std::string& cwd) {
    std::vector<std::string> argv = {std::string(KAVRO_BUILD_DIR) + "/kavro"};
    argv.insert(argv.end(), args.begin(), args.end());
    Child child(argv, {{"XDG_RUNTIME_DIR", scratch.dir.string()}, {"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}},
                cwd);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The context is pumped by hand because no other thread serves it: simply blocking on the
    // child would leave its handoff unanswered. The non-blocking iteration with a 1 ms sleep keeps
    // both the exit and the 60 second limit in view.
    while (!child.poll_exit() && std::chrono::steady_clock::now() < until) {
      g_main_context_iteration(ctx, FALSE);
      usleep(1000);
    }
    // The child may exit with its message still queued here, so pending sources get up to a
    // hundred more turns before the caller checks the counts.
    for (int i = 0; i < 100; ++i) g_main_context_iteration(ctx, FALSE);
    // Empty if the child is still running after the time limit, which the tests' comparison with 0
    // reports as a failure.
    return child.poll_exit();
  }
};

}  // namespace

TEST(SecondLaunch, UrlAndPdfReachTheRunningInstanceInOrder) {
  RunningInstance running;
  ASSERT_TRUE(running.instance);
  std::string pdf = running.scratch.file("docs/Contratto firmato.pdf");
  std::string url = "kavro://auth/callback?code=abc&state=xyz";
  // Four arguments yield two events: the upper-case scheme and the second kavro URL add none. The
  // bare PDF name is resolved against the sender's folder, docs, which gives the full path held in
  // pdf.
  auto rc = running.second_launch({"KAVRO://ignored", url, "Contratto firmato.pdf", "kavro://second"},
                                  running.scratch.path("docs"));
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(running.launches, 1);
  ASSERT_EQ(running.app.events.size(), 2u);
  EXPECT_EQ(running.app.events[0], std::make_pair(std::string("deep-link"), json(url)));
  EXPECT_EQ(running.app.events[1], std::make_pair(std::string("open-file"), json(pdf)));
  EXPECT_EQ(running.app.focused, 1);
}

TEST(SecondLaunch, RefusedPdfSendsNothingButFocuses) {
  RunningInstance running;
  ASSERT_TRUE(running.instance);
  // The handoff itself succeeds, so the exit code is 0 although the receiving side opens nothing.
  auto rc = running.second_launch({"/etc/nope.pdf"}, "/");
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(running.launches, 1);
  EXPECT_TRUE(running.app.events.empty());
  EXPECT_EQ(running.app.focused, 1);
}

TEST(FirstLaunch, WithoutADisplayTheShellCannotBeBuilt) {
  Scratch s;
  chmod(s.dir.c_str(), 0700);
  Child kavro({std::string(KAVRO_BUILD_DIR) + "/kavro"},
              {{"XDG_RUNTIME_DIR", s.dir.string()}, {"XDG_DATA_HOME", s.path("data")}, {"DISPLAY", std::nullopt},
               {"WAYLAND_DISPLAY", std::nullopt}, {"KAVRO_SMOKE_TEST", std::nullopt}},
              "/", true);
  // Waiting for the message before the exit code shows that the failure was reported, and not only
  // that the process ended.
  auto line = kavro.line_starting({"error while running Kavro: "}, std::chrono::seconds(60));
  EXPECT_TRUE(line) << kavro.seen;
  EXPECT_EQ(kavro.wait_exit(std::chrono::seconds(60)), 101);
}
