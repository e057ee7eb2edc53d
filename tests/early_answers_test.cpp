/*
 * Checks that an answer computed ahead of a request goes to the first matching request, once, and
 * is dropped when that request differs. The first three tests call start with a fake runner that
 * stores the reply callback, so the test decides whether the early answer arrives before or after
 * take. A second small recorder shows what take delivered, and when. The last test sends the same
 * calls through a real dispatcher and worker pool and compares each result with a fresh
 * invocation.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/early_answers.h"
#include "src/startup.h"
#include "src/util/worker_pool.h"
#include "tests/pdf_fixtures.h"

namespace kc = kavro_desktop_lib::commands;
using nlohmann::json;

namespace {

// A run that keeps every call, to be answered when the test says.
struct HeldRuns {
  struct Call {
    std::string name;
    json args;
    kc::ReplyFn reply;
  };
  std::vector<Call> calls;
  // The returned function captures this, so the HeldRuns must outlive its use. It dereferences the
  // payload's value, so it only suits payloads that carry JSON.
  kc::EarlyAnswers::Run run() {
    return [this](const std::string& name, kc::Payload payload, kc::ReplyFn reply) {
      calls.push_back({name, *payload.value, std::move(reply)});
    };
  }
};

// What a call got: nothing yet, or the reply.
struct Got {
  std::optional<kc::Reply> reply;
  // Captures this, so the Got must still exist when the reply is delivered. An empty optional
  // means that nothing has been delivered yet.
  kc::ReplyFn fn() {
    return [this](kc::Reply r) { reply = std::move(r); };
  }
};

}  // namespace

TEST(EarlyAnswers, TheFirstSameCallTakesTheAnswerWhetherItCameBeforeOrAfter) {
  kavro_test::Scratch s;
  const std::string file = s.file("a.pdf");
  for (bool answered_first : {true, false}) {
    HeldRuns runs;
    kc::EarlyAnswers early;
    early.start(runs.run(), "open_pdf", {{"path", file}});
    // Stops the test here on failure, because the lines below index calls[0].
    ASSERT_EQ(runs.calls.size(), 1u);
    EXPECT_EQ(runs.calls[0].args, json({{"path", file}}));
    if (answered_first) runs.calls[0].reply({true, json("early")});
    Got got;
    // True means take has accepted the callback, even while the early call is still running; the
    // reply then reaches it when that call finishes.
    EXPECT_TRUE(early.take("open_pdf", kc::Payload::of({{"path", file}}), got.fn()));
    if (!answered_first) {
      EXPECT_FALSE(got.reply) << "answered before the early call came back";
      runs.calls[0].reply({true, json("early")});
    }
    ASSERT_TRUE(got.reply);
    EXPECT_TRUE(got.reply->ok);
    EXPECT_EQ(got.reply->value, json("early"));
    // Taken once: the next call runs as usual.
    Got again;
    EXPECT_FALSE(early.take("open_pdf", kc::Payload::of({{"path", file}}), again.fn()));
    EXPECT_EQ(runs.calls.size(), 1u);
  }
}

TEST(EarlyAnswers, AFirstCallThatDiffersOrAChangedFileRunsAsUsualAndDropsTheAnswer) {
  kavro_test::Scratch s;
  const std::string file = s.file("a.pdf"), other = s.file("b.pdf");
  const json early_args = {{"path", file}, {"pageIndex", 0}, {"options", {{"scale", 1.5}}}};
  struct Case {
    const char* what;
    kc::Payload payload;
    bool change_file = false;
  };
  kc::Payload duplicated = kc::Payload::of(early_args);
  // The value still equals early_args, so only the duplicate marker can make take refuse this
  // payload.
  duplicated.duplicate = std::make_pair(std::string("options"), std::string("scale"));
  const std::vector<Case> cases = {
      {"another scale", kc::Payload::of({{"path", file}, {"pageIndex", 0}, {"options", {{"scale", 2.25}}}})},
      {"another page", kc::Payload::of({{"path", file}, {"pageIndex", 1}, {"options", {{"scale", 1.5}}}})},
      {"another file", kc::Payload::of({{"path", other}, {"pageIndex", 0}, {"options", {{"scale", 1.5}}}})},
      {"a member given twice", duplicated},
      {"raw bytes", kc::Payload::bytes()},
      {"the file rewritten since", kc::Payload::of(early_args), true},
  };
  for (const auto& c : cases) {
    // Written before start in each round, so every case begins from the same file content.
    s.file("a.pdf", "%PDF-1.4\n");
    HeldRuns runs;
    kc::EarlyAnswers early;
    early.start(runs.run(), "render_page", early_args);
    runs.calls.at(0).reply({true, json("early")});
    // The text grows from 9 to 22 bytes, so the change shows in the file's size even if its
    // timestamp is too coarse to differ.
    if (c.change_file) s.file("a.pdf", "%PDF-1.7\n% longer now\n");
    Got got;
    EXPECT_FALSE(early.take("render_page", c.payload, got.fn())) << c.what;
    EXPECT_FALSE(got.reply) << c.what;
    // Dropped: not even the early arguments take it now.
    if (!c.change_file) EXPECT_FALSE(early.take("render_page", kc::Payload::of(early_args), got.fn())) << c.what;
  }
}

TEST(EarlyAnswers, OnlyTheCommandStartedEarlyIsAnsweredAndAMissingFileStartsNothing) {
  kavro_test::Scratch s;
  const std::string file = s.file("a.pdf");
  HeldRuns runs;
  kc::EarlyAnswers early;
  early.start(runs.run(), "open_pdf", {{"path", s.path("missing.pdf")}});
  EXPECT_TRUE(runs.calls.empty());
  early.start(runs.run(), "open_pdf", {{"path", file}});
  runs.calls.at(0).reply({true, json("early")});
  Got got;
  // Another command is refused without using up the answer, unlike the same command with other
  // arguments; the next take still succeeds.
  EXPECT_FALSE(early.take("get_bookmarks", kc::Payload::of({{"path", file}}), got.fn()));
  EXPECT_TRUE(early.take("open_pdf", kc::Payload::of({{"path", file}}), got.fn()));
  EXPECT_EQ(got.reply->value, json("early"));
}

// Through the dispatcher: the page's first calls for the file named at launch
// answer exactly what they answer when asked cold, failures included.
TEST(EarlyAnswers, TheDispatcherAnswersEarlyCallsAsItAnswersFreshOnes) {
  kavro_test::Scratch s;
  const std::string doc = kavro_test::text_pdf(s.path("doc.pdf"), 3);
  const std::string broken = s.file("broken.pdf", "%PDF-1.4\nnot a document\n");
  for (const std::string& path : {doc, broken}) {
    const auto canonical = kavro_desktop_lib::startup::startup_pdf({"kavro", path});
    ASSERT_TRUE(canonical) << path;
    const std::vector<std::pair<std::string, json>> calls = {
        {"open_pdf", {{"path", *canonical}}},
        {"render_page", {{"path", *canonical}, {"pageIndex", 0}, {"options", {{"scale", 1.5}}}}},
    };
    kavro_desktop_lib::NullAppHandle app;
    kavro_desktop_lib::AuthState auth;
    kavro_desktop_lib::PendingFile pending;
    // Locals are destroyed in reverse order, so the dispatcher goes first, then the pool, while
    // app, auth and pending still exist.
    kavro_desktop_lib::WorkerPool pool(2);
    kc::Dispatcher dispatcher({app, auth, pending, kavro_test::test_system()}, pool);
    // Both calls are started before either is asked for, so invoke_blocking may find an early
    // answer finished or still running.
    for (const auto& [name, args] : calls) dispatcher.answer_early(name, args);
    for (const auto& [name, args] : calls) {
      const kc::Reply taken = dispatcher.invoke_blocking(name, kc::Payload::of(args));
      const kavro_test::Answer fresh = kavro_test::invoke(name, args);
      // Only equality is required, so the broken document may give an error as long as both routes
      // give the same one.
      EXPECT_EQ(taken.ok, fresh.ok) << name << " " << path;
      EXPECT_EQ(taken.value, fresh.value) << name << " " << path;
    }
  }
}
