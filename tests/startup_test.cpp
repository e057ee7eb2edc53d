/*
 * Checks how launch arguments become a pending PDF or app events, and how a log filter string
 * admits or drops a message by target and level. The launch tests use scratch files for paths that
 * must be accepted and a recording app, so that the order of events and the focus count can be
 * compared exactly.
 */
#include <gtest/gtest.h>

#include "src/startup.h"
#include "src/util/logging.h"
#include "tests/pdf_fixtures.h"

namespace st = kavro_desktop_lib::startup;
using kavro_desktop_lib::PendingFile;
using nlohmann::json;

using kavro_test::RecordingApp;
using kavro_test::Scratch;

TEST(Startup, FirstPdfArgumentSkipsProgramAndDashes) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> want;
  } cases[] = {
      {{"kavro"}, std::nullopt},
      {{"kavro", "kavro://auth/callback?code=1"}, std::nullopt},
      {{"kavro", "-x.pdf", "b.pdf"}, "b.pdf"},
      {{"kavro", "A.PDF", "b.pdf"}, "A.PDF"},
      {{"x.pdf"}, std::nullopt},  // the program itself is not a candidate
      {{"kavro", ".pdf"}, ".pdf"},
      {{"kavro", "notes.txt", "pdf"}, std::nullopt},
  };
  // A match ignores case and needs the dot: "A.PDF" wins over the later "b.pdf", and ".pdf" alone
  // counts while "pdf" does not.
  for (const auto& c : cases) EXPECT_EQ(st::first_pdf_argument(c.argv, true), c.want);
}

TEST(Startup, OnlyTheFirstCandidateIsTriedAtStart) {
  Scratch s;
  std::string good = s.file("b.pdf");
  PendingFile pending;
  st::adopt_startup_pdf({"kavro", "/etc/nope.pdf", good}, pending);
  EXPECT_EQ(pending.take(), std::nullopt);
  // The same file is now accepted on its own, so the empty result above came from the refused path
  // ahead of it.
  st::adopt_startup_pdf({"kavro", good}, pending);
  EXPECT_EQ(pending.take(), good);
  EXPECT_EQ(pending.take(), std::nullopt);
}

TEST(Startup, SecondLaunchSendsDeepLinkThenOpenFileThenFocuses) {
  Scratch s;
  std::string pdf = s.file("doc.pdf");
  RecordingApp app;
  st::handle_second_instance({"/usr/bin/kavro", "KAVRO://x", pdf, "kavro://share/abc?x=1", "kavro://second"}, app);
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0], std::make_pair(std::string("deep-link"), json("kavro://share/abc?x=1")));
  EXPECT_EQ(app.events[1], std::make_pair(std::string("open-file"), json(pdf)));
  EXPECT_EQ(app.focused, 1);
}

TEST(Startup, SecondLaunchWithARefusedPdfSendsNothingButFocuses) {
  RecordingApp app;
  st::handle_second_instance({"kavro", "/etc/secret.pdf"}, app);
  EXPECT_TRUE(app.events.empty());
  EXPECT_EQ(app.focused, 1);
}

TEST(Logging, FilterDirectives) {
  namespace lg = kavro_desktop_lib::logging;
  struct Case {
    const char* filter;
    const char* target;
    lg::Level level;
    bool allowed;
  } cases[] = {
      {"kavro=info", "kavro_desktop_lib", lg::Level::Info, true},
      {"kavro=info", "kavro::pdfium", lg::Level::Warn, true},
      {"kavro=info", "kavro::pdfium", lg::Level::Debug, false},
      {"kavro=info", "webkit", lg::Level::Error, false},
      {"kavro::pdfium=off,kavro=info", "kavro::pdfium", lg::Level::Warn, false},
      {"warn,kavro=info", "other", lg::Level::Warn, true},
      {"kavro::deeplink=debug,kavro=info", "kavro::deeplink", lg::Level::Debug, true},
  };
  // "kavro" also matches "kavro_desktop_lib", so a target prefix need not end at "::". A target
  // that no directive matches is dropped even at Error, unless a bare level such as "warn" covers
  // it.
  for (const auto& c : cases) EXPECT_EQ(lg::filter_allows(c.filter, c.target, c.level), c.allowed) << c.filter;
}
