/*
 * Checks which paths may be read or written, and the exact message given for each refusal. The
 * fixture builds a scratch tree and points HOME into it, so rules about the home folder act on
 * files the test owns. Most tests go through read_error and write_error, which turn an accepted
 * path into an empty string; the zone tables ask denied_read_reason directly, with paths that need
 * not exist. The environment and the working folder belong to the whole process, so tests that
 * change them depend on being put back before the next one runs.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "src/path_guard.h"
#include "src/util/fs_util.h"
#include "src/util/resource_dir.h"

namespace pg = kavro_desktop_lib::path_guard;
namespace fs = std::filesystem;

namespace {

// A scratch folder with a fake home inside; HOME and the XDG folders point at it.
class PathGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(kavro_desktop_lib::fs_util::temp_dir()) / ("kavro-pg-" + kavro_desktop_lib::fs_util::random_hex(6));
    fs::create_directories(root_ / "home" / ".ssh");
    fs::create_directories(root_ / "home" / ".config" / "autostart");
    fs::create_directories(root_ / "home" / "docs");
    fs::create_directories(root_ / "real");
    // canonical needs an existing path, so it comes after the folders are made. The guard answers
    // resolved paths, and the expectations built with at() would differ from them if the temporary
    // folder lay behind a link.
    root_ = fs::canonical(root_);
    touch(root_ / "real" / "a.pdf");
    touch(root_ / "home" / ".bashrc");
    touch(root_ / "home" / ".ssh" / "id_rsa");
    // Copied before setenv replaces the value, since the pointer getenv returns may not survive
    // that call.
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", (root_ / "home").c_str(), 1);
    // Values from the account running the tests must not add zones or move them out of the scratch
    // home.
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("XDG_DATA_HOME");
    unsetenv("ProgramData");
  }
  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    unsetenv("ProgramData");
    fs::remove_all(root_);
  }
  static void touch(const fs::path& p) { std::ofstream(p) << "x"; }
  std::string at(const std::string& rel) const { return (root_ / rel).string(); }

  fs::path root_;
  std::string saved_home_;
};

// An empty string means the path was accepted, so comparing with "" is the test for success.
std::string read_error(const std::string& p) {
  auto r = pg::validate_read_path(p);
  return r.ok() ? "" : r.error().message();
}
std::string write_error(const std::string& p) {
  auto r = pg::validate_write_path(p);
  return r.ok() ? "" : r.error().message();
}

// Both prefixes stop at the open bracket; a test appends the zone it expects and the closing
// bracket.
const std::string kReadDenied = "Accesso negato: il percorso ricade in una zona protetta (";
const std::string kWriteDenied = "Scrittura negata: il percorso ricade in una zona protetta (";

}  // namespace

TEST_F(PathGuard, MalformedPathsAreRefusedBeforeTheFileSystem) {
  EXPECT_EQ(read_error(""), "Path non valido: vuoto");
  EXPECT_EQ(read_error("   \t"), "Path non valido: vuoto");
  EXPECT_EQ(write_error("\u00a0\u3000 \u2003"), "Path non valido: vuoto");  // Unicode blanks are blanks too
  // The '..' is refused as written, not resolved first; otherwise the message would speak of a
  // zone or a missing file.
  EXPECT_EQ(read_error(at("real/../../../etc/passwd")), "Path non valido: contiene segmenti '..'");
  EXPECT_EQ(write_error("../x.pdf"), "Path non valido: contiene segmenti '..'");
  EXPECT_EQ(read_error(at("real/\xff\xfe.pdf")), "Path non valido: il percorso non è UTF-8 valido");
  // The parent folder has to exist for a write, while the file itself need not.
  EXPECT_EQ(write_error(at("missing/out.pdf")), "Directory di destinazione non esiste");
  auto r = pg::validate_read_path(at("real/a.pdf"));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, at("real/a.pdf"));
}

TEST_F(PathGuard, RelativePathsResolveAgainstTheWorkingFolder) {
  auto cwd = fs::current_path();
  fs::current_path(root_ / "real");
  auto r = pg::validate_read_path("a.pdf");
  auto w = pg::validate_write_path("New Name.PDF");
  // Put back before the assertions: a failed ASSERT leaves the test at once, and TearDown would
  // then remove the folder the process is standing in.
  fs::current_path(cwd);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, at("real/a.pdf"));
  ASSERT_TRUE(w.ok());
  EXPECT_EQ(*w, at("real/New Name.PDF"));  // the given name keeps its case
}

// A link as the last segment is refused even when its target is missing, so the link itself is
// examined. A link in the middle is resolved for reading, but for writing the direct parent may
// not be one.
TEST_F(PathGuard, FinalLinksAreRefusedMiddleLinksResolved) {
  fs::create_symlink(root_ / "real" / "a.pdf", root_ / "link.pdf");
  fs::create_symlink(root_ / "real" / "nothing.pdf", root_ / "dangling.pdf");
  fs::create_directory_symlink(root_ / "real", root_ / "dirlink");
  EXPECT_EQ(read_error(at("link.pdf")), "Path non valido: i symlink non sono ammessi");
  EXPECT_EQ(write_error(at("link.pdf")), "Path non valido: i symlink non sono ammessi");
  EXPECT_EQ(write_error(at("dangling.pdf")), "Path non valido: i symlink non sono ammessi");
  auto through = pg::validate_read_path(at("dirlink/a.pdf"));
  ASSERT_TRUE(through.ok());
  EXPECT_EQ(*through, at("real/a.pdf"));
  EXPECT_EQ(write_error(at("dirlink/new.pdf")), "Directory di destinazione è un symlink");
}

TEST_F(PathGuard, SpecialFilesAndFoldersAreNotReadAsFiles) {
  // Opening a FIFO for reading can block until a writer appears, so it has to be refused by its
  // type.
  ASSERT_EQ(mkfifo(at("fifo.pdf").c_str(), 0600), 0);
  EXPECT_EQ(read_error(at("fifo.pdf")), "Path non valido: non è un file regolare");
  // The zone answer wins over the file type answer here, which shows the order of the two checks.
  EXPECT_EQ(read_error("/dev/null"), kReadDenied + "/dev)");
  EXPECT_EQ(read_error(at("real")), "Path non valido: è una cartella, non un file");
  EXPECT_TRUE(pg::validate_read_dir(at("real")).ok());
  EXPECT_FALSE(pg::validate_read_dir(at("fifo.pdf")).ok());
}

// A zone covers its own folder and what lies below, compared by whole segments: /etcetera is not
// in /etc. Inside /run and /var, the user, media and tmp folders stay readable.
TEST_F(PathGuard, ProtectedZonesForReading) {
  struct Case {
    std::string path;
    std::optional<std::string> zone;
  } cases[] = {
      {"/etc/passwd", "/etc"},
      {"/usr/share/doc/x.pdf", "/usr"},
      {"/usr", "/usr"},
      {"/etcetera/x.pdf", std::nullopt},
      {"/lib64/x", "/lib64"},
      {"/proc/self/environ", "/proc"},
      {"/run/lock/x", "/run"},
      {"/run/user/0/doc.pdf", std::nullopt},
      {"/run/media/usb/doc.pdf", std::nullopt},
      {"/opt/app/x.pdf", "/opt"},
      {"/snap/x", "/snap"},
      {"/var/lib/x.pdf", "/var"},
      {"/var/tmp/x.pdf", std::nullopt},
      {"/srv/x.pdf", "/srv"},
      {"/tmp/x.pdf", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pg::denied_read_reason(c.path), c.zone) << c.path;

  const std::string home = at("home");
  EXPECT_EQ(pg::denied_read_reason(home + "/.ssh/id_rsa"), home + "/.ssh");
  // Case is ignored in the match, and the answer uses the rule's own spelling.
  EXPECT_EQ(pg::denied_read_reason(home + "/.GNUPG/x"), home + "/.gnupg");
  EXPECT_EQ(pg::denied_read_reason(home + "/.sshx/x"), std::nullopt);
  EXPECT_EQ(pg::denied_read_reason(home + "/.local/share/keyrings/login.keyring"), home + "/.local/share/keyrings");
  EXPECT_EQ(read_error(home + "/.ssh/id_rsa"), kReadDenied + home + "/.ssh)");
  EXPECT_EQ(write_error(home + "/.ssh/new"), kWriteDenied + home + "/.ssh)");
}

// The variable is set to /Data/PD and matched by /data/pd, yet the reason repeats /Data/PD. The
// sibling /data/pdx shares only the letters and stays free.
TEST_F(PathGuard, ProgramDataRuleKeepsTheValueAsSet) {
  setenv("ProgramData", "/Data/PD", 1);
  EXPECT_EQ(pg::denied_read_reason("/data/pd/x.pdf"), "/Data/PD");
  EXPECT_EQ(pg::denied_read_reason("/data/pd"), "/Data/PD");
  EXPECT_EQ(pg::denied_read_reason("/data/pdx/x.pdf"), std::nullopt);
}

TEST_F(PathGuard, WriteZones) {
  const std::string home = at("home");
  EXPECT_EQ(write_error(home + "/.bashrc"), kWriteDenied + home + "/.bashrc)");
  // A dot file directly in the home folder is refused for writing whether or not it exists, and
  // the file itself is named as the zone. One folder down, docs/.hidden.pdf is accepted.
  EXPECT_EQ(write_error(home + "/.newdot"), kWriteDenied + home + "/.newdot)");
  EXPECT_EQ(read_error(home + "/.bashrc"), "");
  EXPECT_EQ(write_error(home + "/docs/.hidden.pdf"), "");
  EXPECT_EQ(write_error(home + "/.config/autostart/evil.desktop"), kWriteDenied + home + "/.config/autostart)");
  // Getting as far as the folder message shows that autostart is closed to writing but not to
  // reading.
  EXPECT_EQ(read_error(home + "/.config/autostart"), "Path non valido: è una cartella, non un file");
  auto exe = kavro_desktop_lib::executable_dir();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(write_error(*exe + "/kavro-out.pdf"), kWriteDenied + fs::canonical(*exe).string() + ")");
  EXPECT_EQ(write_error(at("real/out.pdf")), "");
}

TEST_F(PathGuard, ZonesOfTheHomeFolderHoldThroughLinks) {
  // HOME names the home folder through a link; ~/.aws is itself a link elsewhere.
  fs::create_directory_symlink(root_ / "home", root_ / "homelink");
  fs::create_directories(root_ / "cloud-keys");
  touch(root_ / "cloud-keys" / "credentials");
  fs::create_directory_symlink(root_ / "cloud-keys", root_ / "home" / ".aws");
  const std::string home = at("homelink");
  setenv("HOME", home.c_str(), 1);
  // The real spelling and the linked one are both refused, and the reason keeps the spelling of
  // HOME in either case.
  EXPECT_EQ(read_error(at("home/.ssh/id_rsa")), kReadDenied + home + "/.ssh)");
  EXPECT_EQ(read_error(home + "/.ssh/id_rsa"), kReadDenied + home + "/.ssh)");
  EXPECT_EQ(read_error(at("cloud-keys/credentials")), kReadDenied + home + "/.aws)");
  EXPECT_EQ(write_error(at("home/.config/autostart/evil.desktop")), kWriteDenied + home + "/.config/autostart)");
  // Unlike the named zones, a dot file is reported by its resolved path, so home appears here and
  // not homelink.
  EXPECT_EQ(write_error(at("home/.newdot")), kWriteDenied + at("home/.newdot") + ")");
  EXPECT_EQ(read_error(at("home/.bashrc")), "");
  EXPECT_EQ(write_error(at("home/docs/out.pdf")), "");
}
