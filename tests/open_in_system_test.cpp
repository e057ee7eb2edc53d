// open_in_system and the opener's own checks, against the recording opener:
// what reaches the system's default handler, and what never does.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/pdf_fixtures.h"

namespace {

namespace fs = std::filesystem;
using kavro_test::invoke;
using kavro_test::message_of;
using kavro_test::TempDir;
using nlohmann::json;

// The recording opener is shared by the whole test process, so it is emptied on both sides of each
// test; a launch counted here then belongs to the test that counts it.
struct OpenInSystem : ::testing::Test {
  void SetUp() override { kavro_test::test_opener().clear(); }
  void TearDown() override { kavro_test::test_opener().clear(); }
  // Answers a copy taken at the time of the call, so it has to be called again after an invoke to
  // see new launches.
  std::vector<kavro_test::RecordingOpener::Launch> launched() { return kavro_test::test_opener().launches(); }
};

TEST_F(OpenInSystem, WebAddressesGoAsSent) {
  for (std::string url : {"https://example.com/a?b=1#c", "http://example.com"}) {
    // Without this the second address would find two launches and fail the size check.
    kavro_test::test_opener().clear();
    auto a = invoke("open_in_system", {{"path", url}});
    ASSERT_TRUE(a.ok) << a.value.dump();
    EXPECT_EQ(a.value, json(nullptr));
    ASSERT_EQ(launched().size(), 1u);
    EXPECT_EQ(launched()[0].target, url);
    EXPECT_FALSE(launched()[0].is_path);
  }
}

TEST_F(OpenInSystem, AnExistingFileOpensByItsCanonicalPath) {
  TempDir dir;
  std::string doc = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  auto a = invoke("open_in_system", {{"path", doc}});
  ASSERT_TRUE(a.ok) << a.value.dump();
  ASSERT_EQ(launched().size(), 1u);
  // The temporary folder may itself be reached through a link, so the expected target is resolved
  // too rather than compared with doc as written.
  EXPECT_EQ(launched()[0].target, fs::canonical(doc).string());
  EXPECT_TRUE(launched()[0].is_path);
}

TEST_F(OpenInSystem, RefusalsOpenNothing) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_directories(dir.file("folder"));
  struct Case {
    std::string path, message_start;
  } cases[] = {
      {"HTTPS://example.com", "Invalid path or URL scheme"},
      {"mailto:someone@example.com", "Invalid path or URL scheme"},
      {"file:///etc/hostname", "Invalid path or URL scheme"},
      {"javascript:alert(1)", "Invalid path or URL scheme"},
      {dir.file("missing.pdf"), "Invalid path or URL scheme"},
      {"/etc/hostname", "Accesso negato: "},
      {dir.file("fifo"), "Path non valido"},
      {dir.file("folder"), "Path non valido"},
      {"https://example.com/a b", "Apertura sistema fallita: "},
  };
  for (const auto& c : cases) {
    auto a = invoke("open_in_system", {{"path", c.path}});
    ASSERT_FALSE(a.ok) << c.path;
    // rfind with position 0 matches at the very start or not at all, so the text after the prefix
    // is free to vary.
    EXPECT_EQ(message_of(a).rfind(c.message_start, 0), 0u) << c.path << ": " << message_of(a);
  }
  EXPECT_TRUE(launched().empty());
}

TEST_F(OpenInSystem, TheSystemsRefusalIsReported) {
  kavro_test::test_opener().fail_with("no handler for this type");
  auto a = invoke("open_in_system", {{"path", "https://example.com"}});
  ASSERT_FALSE(a.ok);
  EXPECT_EQ(message_of(a), "Apertura sistema fallita: no handler for this type");
}

TEST(Opener, AllowedAddresses) {
  using kavro_desktop_lib::Opener;
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {{"https://example.com", true}, {"http://x", true},         {"mailto:a@b.c", true},
               {"MailTo:a@b.c", true},        {"HTTPS://x", true},         {"https://", false},
               {"tel:123", false},            {"file:///etc/passwd", false}, {"ftp://x", false},
               {"https://a b", false},        {"https://a\nb", false},     {"javascript:x", false}};
  for (const auto& c : cases) EXPECT_EQ(Opener::allowed_url(c.url), c.allowed) << c.url;
}

// A true result is an error and a false one is success, so the first four calls are refusals.
TEST(Opener, FilesMustBeRegularAndRevealOpensTheFolder) {
  TempDir dir;
  std::string doc = kavro_test::text_pdf(dir.file("doc.pdf"), 1);
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  kavro_test::RecordingOpener opener;
  EXPECT_TRUE(opener.open_file(dir.file("fifo")));
  EXPECT_TRUE(opener.open_file(dir.path()));
  EXPECT_TRUE(opener.open_file(dir.file("missing")));
  EXPECT_TRUE(opener.reveal(dir.file("fifo")));
  EXPECT_TRUE(opener.launches().empty());
  EXPECT_FALSE(opener.open_file(doc));
  EXPECT_FALSE(opener.reveal(doc));
  ASSERT_EQ(opener.launches().size(), 2u);
  EXPECT_EQ(opener.launches()[0].target, doc);
  // reveal launches the folder that holds doc, not doc itself.
  EXPECT_EQ(opener.launches()[1].target, dir.path());
  EXPECT_TRUE(opener.launches()[1].is_path);
}

}  // namespace
