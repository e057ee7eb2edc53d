#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/fs_util.h"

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
  EXPECT_EQ(r.error().message(), "No such file or directory (os error 2)");
}
