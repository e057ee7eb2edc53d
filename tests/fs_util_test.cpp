#include <sys/stat.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <regex>
#include <vector>

#include <gtest/gtest.h>

#include "src/util/fs_util.h"

namespace fu = kavro_desktop_lib::fs_util;
namespace fs = std::filesystem;

namespace {
fs::path scratch() {
  fs::path d = fs::path(fu::temp_dir()) / ("kavro-fu-" + fu::random_hex(6));
  fs::create_directories(d);
  return d;
}
size_t entries(const fs::path& d) { return std::distance(fs::directory_iterator(d), fs::directory_iterator()); }
}  // namespace

TEST(FsUtil, AtomicWriteReplacesTheTarget) {
  fs::path d = scratch();
  std::string target = (d / "out.pdf").string();
  std::ofstream(target) << "old";
  ASSERT_TRUE(fu::write_file_atomic(target, "new contents").ok());
  EXPECT_EQ(*fu::read_file(target), "new contents");
  EXPECT_EQ(entries(d), 1u);
  fs::remove_all(d);
}

TEST(FsUtil, FailedRenameLeavesTargetAndNoTemporaryBehind) {
  fs::path d = scratch();
  fs::create_directories(d / "busy" / "child");  // a non-empty folder cannot be replaced by a file
  auto st = fu::write_file_atomic((d / "busy").string(), "x");
  EXPECT_FALSE(st.ok());
  EXPECT_STREQ(st.error().kind(), "io");
  EXPECT_TRUE(fs::is_directory(d / "busy" / "child"));
  EXPECT_EQ(entries(d), 1u);
  fs::remove_all(d);
}

TEST(FsUtil, TempFilesArePrivateUnpredictableAndRemoved) {
  std::string p1, p2;
  {
    auto a = fu::TempFile::create("kavro_test_", ".pdf");
    auto b = fu::TempFile::create("kavro_test_", ".pdf");
    ASSERT_TRUE(a.ok() && b.ok());
    p1 = a->path();
    p2 = b->path();
    EXPECT_NE(p1, p2);
    struct stat st;
    ASSERT_EQ(stat(p1.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  EXPECT_FALSE(fs::exists(p1));
  EXPECT_FALSE(fs::exists(p2));
}

TEST(FsUtil, ReadMissingFileIsAnIoError) {
  auto r = fu::read_file("/nonexistent-kavro/x.pdf");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "File o directory non esistente (os error 2)");
}

// What a save killed before its rename leaves beside the target carries our
// one pattern, and the next write into that folder removes it once it is
// stale, whatever its target; nothing else in the folder is touched.
TEST(FsUtil, StaleTemporariesInTheFolderAreRemovedByTheNextWrite) {
  fs::path d = scratch();
  const std::string target = (d / "relazione.pdf").string();
  {
    auto pending = fu::AtomicFile::create(target);
    ASSERT_TRUE(pending.ok());
    const std::string name = fs::path(pending->temp_path()).filename().string();
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.relazione\.pdf\.[0-9a-f]{12}\.kavro_tmp)"))) << name;
  }
  auto make = [&](const std::string& name, int age_seconds) {
    fs::path p = d / name;
    std::ofstream(p) << "partial";
    fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(age_seconds));
    return p;
  };
  const int old = fu::kStaleTempSeconds + 60;
  struct Case {
    fs::path path;
    bool removed;
  };
  const std::vector<Case> cases = {
      {make(".relazione.pdf.0123456789ab.kavro_tmp", old), true},
      {make(".relazione.pdf.ba9876543210.kavro_tmp", old), true},
      {make(".relazione.pdf.0123456789ac.kavro_tmp", 10), false},  // a save may still be writing it
      {make(".altro.pdf.0123456789ab.kavro_tmp", old), true},       // another target's
      {make(".altro.pdf.0123456789ab.kavro_tmp2", old), false},
      {make(".relazione.pdf.0123456789ab.kavro_tmp.bak", old), false},
      {make(".relazione.pdf.0123456789AB.kavro_tmp", old), false},
      {make("relazione.pdf.0123456789ab.kavro_tmp", old), false},
  };
  // A link of our pattern is not followed nor removed.
  fs::create_symlink(d / "altro.pdf", d / ".relazione.pdf.aaaaaaaaaaaa.kavro_tmp");
  std::ofstream(d / "altro.pdf") << "keep";
  ASSERT_TRUE(fu::write_file_atomic(target, "saved").ok());
  for (const auto& c : cases) EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
  EXPECT_TRUE(fs::is_symlink(d / ".relazione.pdf.aaaaaaaaaaaa.kavro_tmp"));
  EXPECT_EQ(*fu::read_file((d / "altro.pdf").string()), "keep");
  EXPECT_EQ(*fu::read_file(target), "saved");
  fs::remove_all(d);
}

// A job writing many files into one folder (a split's parts) sweeps it at
// its first write, whichever part that is.
TEST(FsUtil, AJobOfManyOutputsSweepsTheFolderAtItsFirstWrite) {
  fs::path d = scratch();
  const fs::path stale = d / ".vecchio.pdf.0123456789ab.kavro_tmp";
  std::ofstream(stale) << "partial";
  fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::seconds(fu::kStaleTempSeconds + 60));
  {
    fu::OrderedWrites parts([](const std::string&, const kavro_desktop_lib::KavroError& cause) { return cause; });
    ASSERT_TRUE(parts.add(0, (d / "parte1.pdf").string(), "uno"));
    EXPECT_FALSE(fs::exists(stale));
    for (int i = 1; i < 5; ++i) ASSERT_TRUE(parts.add(i, (d / ("parte" + std::to_string(i + 1) + ".pdf")).string(), "n"));
  }
  EXPECT_EQ(*fu::read_file((d / "parte1.pdf").string()), "uno");
  EXPECT_TRUE(fs::exists(d / "parte5.pdf"));
  fs::remove_all(d);
}

// New outputs are in place, whole, once add() returns, before finish()
// makes them durable together; a file the job replaces keeps its
// permissions and gets the new bytes.
TEST(FsUtil, AJobsNewOutputsAreMadeDurableTogetherAtItsEnd) {
  fs::path d = scratch();
  const std::string replaced = (d / "parte2.pdf").string();
  std::ofstream(replaced) << "vecchio";
  fs::permissions(replaced, fs::perms::owner_read | fs::perms::owner_write);
  fu::OrderedWrites parts([](const std::string& target, const kavro_desktop_lib::KavroError& cause) {
    return kavro_desktop_lib::KavroError::pdf("Impossibile scrivere " + target + ": " + cause.message());
  });
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(parts.add(i, (d / ("parte" + std::to_string(i + 1) + ".pdf")).string(), "n" + std::to_string(i)));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(*fu::read_file((d / ("parte" + std::to_string(i + 1) + ".pdf")).string()), "n" + std::to_string(i));
  EXPECT_EQ(fs::status(replaced).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(parts.finish().ok());
  EXPECT_TRUE(parts.finish().ok()) << "a second finish has nothing left to sync";
  for (const auto& e : fs::directory_iterator(d)) EXPECT_EQ(e.path().string().find(".kavro_tmp"), std::string::npos) << e.path();
  fs::remove_all(d);
}
