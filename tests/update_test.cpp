// The updater: versions, manifests, minisign signatures made by Debian's
// minisign in the test, installing a package by staging and switching the
// `current` link, and the whole check / download / install against a local
// HTTPS update server with a CA made in the test.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "src/platform/product_services.h"
#include "src/test_services.h"
#include "src/update/install.h"
#include "src/update/manifest.h"
#include "src/update/minisign.h"
#include "src/update/signed_release.h"
#include "src/update/updater.h"
#include "src/update/version.h"
#include "src/util/base64.h"
#include "tests/https_fake.h"
#include "tests/pdf_fixtures.h"

namespace {

using namespace kavro_desktop_lib::update;
using kavro_test::TempDir;
using nlohmann::json;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller, not as an error here.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes, mode_t mode = 0644) {
  // The stream is a temporary that is flushed and closed at the end of this statement, before the
  // chmod. The mode is set by chmod, so the umask has no say in it. The parent folder must exist
  // already.
  std::ofstream(path, std::ios::binary) << bytes;
  ::chmod(path.c_str(), mode);
}

// Returns the status of std::system, which is 0 only when the command ran and exited with 0. The
// command goes through the shell, so callers put paths in single quotes. Its output is thrown
// away.
int run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// A minisign key pair without a password, made by minisign itself.
struct Keys {
  // dir comes first because members are initialised in the order of their declaration and both
  // paths below are made from it.
  TempDir dir;
  std::string pub = dir.file("key.pub"), sec = dir.file("key.sec");
  // EXPECT and not ASSERT, since gtest's ASSERT macros return from the function and cannot be used
  // in a constructor.
  Keys() { EXPECT_EQ(run("minisign -G -W -f -p '" + pub + "' -s '" + sec + "'"), 0); }
  // The .minisig text of `file`; `legacy` signs the file itself instead of its hash.
  std::string sign(const std::string& file, bool legacy = false, const std::string& comment = "kavro update") {
    // The text after -t becomes the trusted comment, which minisign signs along with the file's
    // signature. The updater reads the file name and version from it, so the tests choose it
    // freely. The signature lands beside the file, and signing the same file again replaces it;
    // callers keep the returned text if they need the earlier one.
    EXPECT_EQ(run("minisign -S " + std::string(legacy ? "-l " : "") + "-s '" + sec + "' -m '" + file + "' -t '" +
                  comment + "'"),
              0);
    return read_file(file + ".minisig");
  }
  std::string public_text() { return read_file(pub); }
};

TEST(UpdateVersion, OrdersAsSemanticVersions) {
  struct Case {
    const char *a, *b;
    // The expected order of a against b: -1 below, 0 equal, 1 above. The rows cover numbers
    // compared as numbers (alpha.2 before alpha.10), a pre-release below its release, a shorter
    // pre-release below a longer one, a numeric part below a word, a leading v, and build
    // metadata, which does not count in the order.
    int sign;
  } cases[] = {
      {"0.2.4", "0.3.0", -1}, {"0.10.0", "0.9.9", 1},      {"1.0.0", "v1.0.0", 0},
      {"1.0.0-beta", "1.0.0", -1}, {"1.0.0-alpha.2", "1.0.0-alpha.10", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-1", "1.0.0-alpha", -1}, {"1.0.0+build.5", "1.0.0", 0},
  };
  for (const auto& c : cases) {
    auto a = Version::parse(c.a), b = Version::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    int got = compare(*a, *b);
    // Only the sign of compare's result is checked, so it may return any positive or negative
    // number.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Each string breaks one rule of the form: too few or too many numbers, a leading zero, a letter
  // for a number, an empty pre-release part, or a path in front.
  for (const char* bad : {"", "1.2", "1.2.3.4", "01.2.3", "1.x.3", "1.2.3-", "1.2.3-a..b", "../1.2.3",
                          // Build metadata names the install folder too: as strict as the rest.
                          "1.2.3+", "1.2.3+build 7", "1.2.3+a\nb", "1.2.3+a..b", "1.2.3+../x", "1.2.3+a/b",
                          "1.2.3+\xC3\xA9", "1.2.3-rc.1+b+c"})
    EXPECT_FALSE(Version::parse(bad)) << bad;
  for (const char* good : {"1.2.3+build.7", "1.2.3-rc.1+exp-sha.5114f85", "1.2.3+0"})
    EXPECT_TRUE(Version::parse(good)) << good;
}

TEST(UpdateManifest, ReadsThePlatformEntryAndRefusesWhatCannotBeUsed) {
  // The smallest manifest the tests need, with every field that is read back below. The refusals
  // further down start from this one.
  json good = {{"version", "0.3.0"},
               {"notes", "Novità"},
               {"platforms", {{"linux-x86_64", {{"url", "https://u.example/k.tar.gz"}, {"signature", "sig"}}}}}};
  auto m = parse_manifest(good.dump());
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->version_text, "0.3.0");
  EXPECT_EQ(m->notes, "Novità");
  EXPECT_EQ(m->url, "https://u.example/k.tar.gz");

  // Applies one change to a fresh copy of the good manifest, so a refusal has that change as its
  // only cause. Returns true when the changed manifest is still accepted.
  auto broken = [&](const std::function<void(json&)>& change) {
    json j = good;
    change(j);
    return parse_manifest(j.dump()).ok();
  };
  EXPECT_FALSE(parse_manifest("not json").ok());
  EXPECT_FALSE(broken([](json& j) { j.erase("version"); }));
  EXPECT_FALSE(broken([](json& j) { j["version"] = "../../etc"; }));
  // The valid entry is moved under another platform's name, so the manifest is well formed but has
  // nothing for linux-x86_64.
  EXPECT_FALSE(broken([](json& j) { j["platforms"] = {{"windows-x86_64", j["platforms"]["linux-x86_64"]}}; }));
  EXPECT_FALSE(broken([](json& j) { j["platforms"]["linux-x86_64"]["url"] = "http://u.example/k.tar.gz"; }));
  EXPECT_FALSE(broken([](json& j) { j["platforms"]["linux-x86_64"]["signature"] = ""; }));
}

TEST(UpdateSignature, AcceptsMinisignSignaturesOfTheConfiguredKeyOnly) {
  // Two independent key pairs: keys is the configured one, and other makes signatures that are
  // valid in themselves but belong to a different key.
  Keys keys, other;
  TempDir dir;
  std::string file = dir.file("package.tar.gz");
  write_file(file, "the package bytes");
  auto key = parse_public_key(keys.public_text());
  ASSERT_TRUE(key);
  // The configuration carries the public-key file in Base64.
  auto from_config = parse_public_key(kavro_desktop_lib::base64::encode(keys.public_text()));
  ASSERT_TRUE(from_config);
  EXPECT_EQ(from_config->key, key->key);

  std::string hashed = keys.sign(file);
  // verify returns an empty string when it accepts the signature and the reason, in Italian, when
  // it does not.
  EXPECT_EQ(verify(*key, "the package bytes", hashed), "");
  // The signature is accepted as the text of the .minisig file and also as that text in Base64,
  // the form in which UpdateWorld puts it into the manifest.
  EXPECT_EQ(verify(*key, "the package bytes", kavro_desktop_lib::base64::encode(hashed)), "");
  EXPECT_EQ(verify(*key, "the package bytes", keys.sign(file, /*legacy=*/true)), "");

  EXPECT_EQ(verify(*key, "the package bytez", hashed), "la firma non corrisponde al file scaricato");
  EXPECT_EQ(verify(*key, "the package bytes", other.sign(file)), "la firma è stata fatta con un'altra chiave");
  std::string comment_changed = hashed;
  // The search text is 18 characters long with its newline, so the replacement starts at the
  // comment itself: "kavro update" becomes "evil! update". The newline matters, because the first
  // line of the file, "untrusted comment: ", ends in the same words. The signature of the package
  // stays intact, and the answer must therefore name the comment.
  comment_changed.replace(comment_changed.find("\ntrusted comment: ") + 18, 5, "evil!");
  EXPECT_EQ(verify(*key, "the package bytes", comment_changed), "il commento attendibile della firma è stato modificato");
  EXPECT_EQ(verify(*key, "the package bytes", "garbage"), "il file della firma non è valido");
  EXPECT_FALSE(parse_public_key("not a key"));
}

// An installation root with version 0.2.4 current.
struct Installation {
  // The layout that the installer works on: one folder for each version under versions, and a link
  // named current that points at one of them. It starts with 0.2.4 in place, the version that
  // UpdateWorld also reports as running.
  TempDir dir;
  std::string root = dir.file("kavro");
  Installation() {
    fs::create_directories(root + "/versions/0.2.4");
    write_file(root + "/versions/0.2.4/kavro", "#!/bin/sh\necho 0.2.4\n", 0755);
    // The link target is relative to the root. current() returns the target as it is written in
    // the link, without resolving it, so the tests compare it with strings such as
    // "versions/0.3.0".
    fs::create_directory_symlink("versions/0.2.4", root + "/current");
  }
  std::string current() const { return fs::read_symlink(root + "/current").string(); }
  std::vector<std::string> versions() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(root + "/versions")) out.push_back(e.path().filename().string());
    // A directory iterator gives no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(out.begin(), out.end());
    return out;
  }
};

// A .tar.gz of `files` (name -> contents; names ending in "*" are executables).
std::string package(const std::map<std::string, std::string>& files, const std::string& extra_tar_args = "") {
  TempDir dir;
  std::string tree = dir.file("tree");
  fs::create_directories(tree);
  std::string names;
  for (const auto& [name, bytes] : files) {
    // The star only marks the file as executable (0755 instead of 0644) and is cut from the name.
    // Names must not be empty.
    bool exec = name.back() == '*';
    std::string n = exec ? name.substr(0, name.size() - 1) : name;
    fs::create_directories(fs::path(tree + "/" + n).parent_path());
    write_file(tree + "/" + n, bytes, exec ? 0755 : 0644);
    // The files are named one by one on the tar command line, so a folder such as resources gets
    // no entry of its own in the archive. The installer has to create it when it reaches
    // resources/page.txt.
    names += " '" + n + "'";
  }
  std::string out = dir.file("p.tar.gz");
  // Extra arguments go before the names. The case that renames an entry to ../../x.txt passes -P
  // together with --transform, because tar otherwise strips a leading ../ from names.
  EXPECT_EQ(run("tar -C '" + tree + "' -czf '" + out + "' " + extra_tar_args + names), 0);
  // The archive is read into memory before dir goes out of scope, so the caller gets bytes that do
  // not depend on the temporary folder.
  return read_file(out);
}

TEST(UpdateInstall, StagesThePackageAndSwitchesTheCurrentLink) {
  Installation inst;
  // The folder of a version leads back to its root, given as a canonical path. A folder that does
  // not sit in such a layout gives no root.
  EXPECT_EQ(installation_root_of(inst.root + "/versions/0.2.4"), fs::canonical(inst.root).string());
  EXPECT_FALSE(installation_root_of(inst.dir.path()));

  std::string pkg = package({{"kavro*", "#!/bin/sh\necho 0.3.0\n"}, {"resources/page.txt", "page"}});
  // install_package returns an empty string on success and otherwise the reason it refused.
  ASSERT_EQ(install_package(inst.root, pkg, "0.3.0"), "");
  EXPECT_EQ(inst.current(), "versions/0.3.0");
  EXPECT_EQ(read_file(inst.root + "/current/resources/page.txt"), "page");
  EXPECT_EQ(inst.versions(), (std::vector<std::string>{"0.2.4", "0.3.0"}));  // the old one still runs until restart
  EXPECT_EQ(staged_version(inst.root), "0.3.0");
  // The same version again lands beside the first, still named by its version.
  ASSERT_EQ(install_package(inst.root, pkg, "0.3.0"), "");
  // rfind with position 0 tests for a prefix. What follows the tilde is left open. A tilde cannot
  // occur in a semantic version, so the version can still be told from the folder name, as the
  // next check expects.
  EXPECT_EQ(inst.current().rfind("versions/0.3.0~", 0), 0u) << inst.current();
  EXPECT_EQ(staged_version(inst.root), "0.3.0");
  fs::remove(inst.root + "/current");
  // Without a current link there is no staged version, and the answer is empty, not an error.
  EXPECT_EQ(staged_version(inst.root), std::nullopt);
}

TEST(UpdateInstall, AFailureAtAnyStepKeepsTheInstalledVersion) {
  // One installation serves all the cases, so anything a failed install leaves behind would also
  // show in the cases after it.
  Installation inst;
  struct Case {
    const char* what;
    // error_part must occur somewhere in the reason. An empty one occurs in any text, so that case
    // only asks that the package is refused, whatever the wording.
    std::string package, version, error_part;
  } cases[] = {
      {"not an archive", "garbage bytes", "0.3.0", "non è un archivio .tar.gz"},
      {"no program", package({{"readme.txt", "x"}}), "0.3.0", "non contiene il programma `kavro`"},
      {"a bad version", package({{"kavro*", "x"}}), "../0.3.0", "non è un nome di cartella valido"},
      {"a name out of the tree", package({{"kavro*", "x"}, {"evil.txt", "x"}}, "-P --transform='s,^evil.txt,../../x.txt,'"),
       "0.3.0", ""},
      // Cut in the gzip trailer: libarchive then gives no reason of its own.
      {"cut short", [] {
         // The gzip trailer is 8 bytes, a checksum and a length. Dropping 3 of them leaves the
         // compressed data whole, so the damage shows only once everything has been read. By then
         // a switch to the new version must not have happened.
         std::string p = package({{"kavro*", "x"}, {"zeros.bin", std::string(8u << 20, '\0')}});
         return p.substr(0, p.size() - 3);
       }(),
       "0.3.0", "il pacchetto è danneggiato: "},
  };
  for (const auto& c : cases) {
    std::string why = install_package(inst.root, c.package, c.version);
    EXPECT_NE(why, "") << c.what;
    EXPECT_NE(why.find(c.error_part), std::string::npos) << c.what << ": " << why;
    EXPECT_EQ(inst.current(), "versions/0.2.4") << c.what;
    EXPECT_EQ(inst.versions(), (std::vector<std::string>{"0.2.4"})) << c.what;  // no staging left behind
  }
  // Where ../../x.txt would land depends on the folder it is unpacked in: from a folder under
  // versions it is the root, from a folder directly in the root it is the one above. Neither may
  // hold the file.
  EXPECT_FALSE(fs::exists(inst.root + "/x.txt"));
  EXPECT_FALSE(fs::exists(inst.dir.path() + "/x.txt"));
}

// One entry of a tar archive written by hand: what tar itself would not
// write from a folder (a hard link that carries data, a device).
struct TarEntry {
  std::string name;
  char type = '0';  // '0' file, '1' hard link, '2' symbolic link, '3' character device, '5' folder, '6' FIFO
  // link fills the header's link field and data is written after the header. raw_package does not
  // check whether either fits the type, so a hard link can have both.
  std::string link, data;
};

// A gzip'd pax archive of `entries` (each after an extended header, where
// libarchive reads a hard link's data as the entry's, as pax allows).
std::string raw_package(const std::vector<TarEntry>& input) {
  std::vector<TarEntry> entries;
  for (const auto& e : input) {
    // The extended header holds one record of the form "length key=value". The length counts the
    // whole record: two digits, a space, 13 characters and the newline make 17. It must be
    // adjusted if the text changes.
    entries.push_back({"PaxHeader", 'x', "", "17 comment=kavro\n"});
    entries.push_back(e);
  }
  std::string tar;
  for (const auto& e : entries) {
    // A header is one block of 512 bytes that starts out as zeros, so fields that are not set stay
    // empty and shorter texts end in a NUL.
    std::string h(512, '\0');
    // Replaces as many bytes as it writes, at most width, so the header keeps its length of 512
    // and a long text cannot run into the next field.
    auto put = [&](size_t at, size_t width, const std::string& text) { h.replace(at, std::min(text.size(), width), text.substr(0, width)); };
    auto octal = [&](size_t at, size_t width, unsigned long long v) {
      char buf[32];
      // Writes width - 1 octal digits and leaves the last byte of the field at zero: 0755 in a
      // field of 8 becomes 0000755 and a NUL.
      snprintf(buf, sizeof buf, "%0*llo", static_cast<int>(width - 1), v);
      put(at, width, buf);
    };
    // The name field takes 100 bytes and a longer name would be cut. The case with an absolute
    // name needs a temporary path shorter than that, since its expected message quotes the name in
    // full.
    put(0, 100, e.name);
    octal(100, 8, 0755);
    octal(108, 8, 0);
    octal(116, 8, 0);
    octal(124, 12, e.data.size());
    octal(136, 12, 1700000000);
    // The checksum is defined over the header with its own field filled with 8 spaces. The field
    // gets its spaces here, and the sum must be taken after all the other fields are written.
    h.replace(148, 8, 8, ' ');
    h[156] = e.type;
    put(157, 100, e.link);
    put(257, 6, "ustar");
    put(263, 2, "00");
    unsigned sum = 0;
    // The bytes are added as unsigned values. With plain char, bytes above 127 in a name could
    // count as negative and give another sum.
    for (unsigned char c : h) sum += c;
    char chk[8];
    snprintf(chk, sizeof chk, "%06o", sum);
    // Six octal digits and a NUL replace 7 of the 8 spaces, and the last space stays, as the
    // format has it. Six digits are enough: 512 * 255 is 377000 in octal.
    h.replace(148, 7, std::string(chk, 6) + '\0');
    // The data is padded to a whole number of blocks: 17 bytes get 495 zeros. The outer remainder
    // makes the padding 0, not 512, when the data is empty or already fits.
    tar += h + e.data + std::string((512 - e.data.size() % 512) % 512, '\0');
  }
  // Two blocks of zeros mark the end of a tar archive.
  tar += std::string(1024, '\0');
  TempDir dir;
  write_file(dir.file("p.tar"), tar);
  // gzip puts p.tar.gz in the place of p.tar. With -n it stores neither name nor time, so the
  // bytes do not change with the clock.
  EXPECT_EQ(run("gzip -n '" + dir.file("p.tar") + "'"), 0);
  return read_file(dir.file("p.tar.gz"));
}

TEST(UpdateInstall, APackageWithALinkASpecialFileOrANameOutsideIsRefusedBeforeAnythingIsWritten) {
  Installation inst;
  // The file lies beside the installation root, where a link or a name that leaves the package
  // could reach it. Its content, "mine", is compared after each case and would become "theirs" if
  // an entry were written through.
  const std::string outside = inst.dir.file("outside.txt");
  write_file(outside, "mine");
  const TarEntry program{"kavro", '0', "", "#!/bin/sh\necho 0.3.0\n"};
  struct Case {
    const char* what;
    TarEntry entry;
    std::string error;
  } cases[] = {
      {"a hard link with data to an absolute path", {"lib/x", '1', outside, "theirs"}, "il pacchetto contiene un collegamento: lib/x"},
      {"a hard link to a name of the working folder", {"lib/x", '1', "outside.txt", "theirs"},
       "il pacchetto contiene un collegamento: lib/x"},
      {"a hard link inside the package", {"lib/x", '1', "kavro", ""}, "il pacchetto contiene un collegamento: lib/x"},
      {"a symbolic link inside", {"lib", '2', "resources", ""}, "il pacchetto contiene un collegamento: lib"},
      {"a symbolic link outside", {"lib", '2', outside, ""}, "il pacchetto contiene un collegamento: lib"},
      {"a character device", {"null", '3', "", ""}, "il pacchetto contiene un file speciale"},
      {"a FIFO", {"pipe", '6', "", ""}, "il pacchetto contiene un file speciale"},
      {"an absolute name", {outside, '0', "", "theirs"}, "il pacchetto contiene un nome che esce dalla sua cartella: " + outside},
      {"a name with ..", {"lib/../../../outside.txt", '0', "", "theirs"},
       "il pacchetto contiene un nome che esce dalla sua cartella: lib/../../../outside.txt"},
  };
  // The working folder holds a file of the name a relative link targets.
  const auto cwd = fs::current_path();
  // The working folder belongs to the whole process, so it is put back after the loop, before the
  // temporary folder goes away and other tests run.
  fs::current_path(inst.dir.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The refused entry comes last: the entries before it are not written
    // either (a child that may not write a byte gets the same answer).
    const std::string pkg = raw_package({program, {"resources", '5', "", ""}, c.entry});
    // The limit is set in a child because it would otherwise hold for the whole test run. With a
    // file size limit of 0 any write of data to a file fails. SIGXFSZ would end the process by
    // default; ignored, it turns into an ordinary write error, and install_package would then
    // report something other than the expected reason.
    pid_t pid = ::fork();
    if (pid == 0) {
      rlimit none{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &none);
      ::signal(SIGXFSZ, SIG_IGN);
      // The child reports through its exit code alone. _exit skips destructors and exit handlers,
      // so the child does not remove the parent's temporary folders or print test results of its
      // own.
      _exit(install_package(inst.root, pkg, "0.3.0") == c.error ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The same install runs again in the parent, without the limit. Here a write would succeed,
    // and the checks below would find its traces.
    EXPECT_EQ(install_package(inst.root, pkg, "0.3.0"), c.error);
    EXPECT_EQ(inst.current(), "versions/0.2.4");
    EXPECT_EQ(inst.versions(), (std::vector<std::string>{"0.2.4"}));
    EXPECT_EQ(read_file(outside), "mine");
  }
  fs::current_path(cwd);
  // The same package without the refused entry installs.
  ASSERT_EQ(install_package(inst.root, raw_package({program, {"resources", '5', "", ""}}), "0.3.0"), "");
  EXPECT_EQ(inst.current(), "versions/0.3.0");
}

TEST(UpdateInstall, APackagePastItsBoundsIsRefusedBeforeAnythingPastThemIsWritten) {
  // 8 MiB of zeros packs into a few KiB: the size signed is not the size unpacked.
  const std::string bomb = package({{"kavro*", "x"}, {"zeros.bin", std::string(8u << 20, '\0')}});
  // The archive must stay far below the 1 MiB bound of the first case, so that only the unpacked
  // size can be the cause of the refusal.
  ASSERT_LT(bomb.size(), 64u << 10);
  std::map<std::string, std::string> many = {{"kavro*", "x"}};
  // With the program this makes 21 files, above the bound of 10 entries but only a few bytes in
  // size, so the size bound plays no part.
  for (int i = 0; i < 20; ++i) many["lib/f" + std::to_string(i)] = "y";
  struct Case {
    const char* what;
    std::string package;
    // First the bytes, then the entries. Each case leaves the other bound wide enough that only
    // one of them can be exceeded.
    UnpackLimits limits;
    std::string error;
  } cases[] = {
      {"too large", bomb, {1u << 20, 100}, "il pacchetto estratto supera 1048576 byte"},
      {"too many entries", package(many), {1u << 30, 10}, "il pacchetto contiene più di 10 elementi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an installation of its own, because its last step installs 0.3.0 and the
    // next case expects 0.2.4 alone.
    Installation inst;
    // In a child whose files cannot grow past twice the bound: a write past
    // it would fail there with another message.
    pid_t pid = ::fork();
    if (pid == 0) {
      // Soft and hard limit are 2 MiB, twice the 1 MiB bound of the first case. The installer may
      // write up to its bound, but not the whole file of 8 MiB.
      rlimit limit{2u << 20, 2u << 20};
      ::setrlimit(RLIMIT_FSIZE, &limit);
      ::signal(SIGXFSZ, SIG_IGN);
      _exit(install_package(inst.root, c.package, "0.3.0", c.limits) == c.error ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(install_package(inst.root, c.package, "0.3.0", c.limits), c.error);
    EXPECT_EQ(inst.current(), "versions/0.2.4");
    EXPECT_EQ(inst.versions(), (std::vector<std::string>{"0.2.4"}));  // nothing half-unpacked
    // Within the configured bounds the same package installs.
    EXPECT_EQ(install_package(inst.root, c.package, "0.3.0"), "");
  }
}

TEST(UpdateInstall, TheBoundsAreSettingsOfTheConfiguration) {
  using namespace kavro_desktop_lib::platform;
  AppConfig config = parse_app_config(embedded_app_json(), embedded_permissions_json());
  Settings s = updater_settings(config);
  EXPECT_EQ(s.unpack.max_bytes, uint64_t{1} << 30);
  EXPECT_EQ(s.unpack.max_entries, 10000u);
  // The changes are made to the embedded configuration, so everything else in it stays valid and
  // the outcome depends on the changed key alone.
  json app = json::parse(embedded_app_json());
  app["updater"]["maxEntries"] = 0;
  // Zero is refused when the configuration is read, not treated as "no limit". The key is given a
  // valid value before the next parse, which would otherwise fail for the same reason.
  EXPECT_THROW(parse_app_config(app.dump(), embedded_permissions_json()), std::runtime_error);
  app["updater"]["maxEntries"] = 12;
  app["updater"].erase("maxUnpackedBytes");
  config = parse_app_config(app.dump(), embedded_permissions_json());
  EXPECT_EQ(config.updater.max_entries, 12u);
  EXPECT_EQ(config.updater.max_unpacked_bytes, uint64_t{1} << 30);  // the default
}

// The update server: the manifest at /kavro/latest.json and the package.
struct UpdateWorld {
  // The members depend on this order. The certificates, keys and package are made first. The
  // server comes last, so it starts after the data its handler reads and is destroyed before that
  // data. The handler holds a pointer to this object, which must therefore stay where it was
  // built.
  TempDir dir;
  kavro_test::TestPki pki{dir.path()};
  Keys keys;
  Installation inst;
  std::string package_bytes = package({{"kavro*", "#!/bin/sh\necho 0.3.0\n"}});
  std::string signature;
  std::string manifest_version = "0.3.0";
  kavro_test::HttpsFake server{pki.cert_file, pki.key_file, [this](const kavro_test::Exchange& e) {
                                 kavro_test::Reply r;
                                 if (e.target == "/kavro/latest.json") {
                                   // The manifest is built anew for each request, so a test can
                                   // change manifest_version or the signature while the server
                                   // runs and the next check sees it.
                                   r.body = json{{"version", manifest_version},
                                                 {"notes", "Correzioni"},
                                                 {"platforms",
                                                  {{"linux-x86_64",
                                                    {{"url", server.origin() + "/kavro/kavro.tar.gz"},
                                                     {"signature", signature}}}}}}
                                                .dump();
                                 } else if (e.target == "/kavro/kavro.tar.gz") {
                                   r.content_type = "application/gzip";
                                   r.body = package_bytes;
                                 } else {
                                   r.status = 404;
                                 }
                                 return r;
                               }};
  // By default the signature agrees with the manifest on file name and version, so a plain
  // UpdateWorld offers an update that installs.
  UpdateWorld() { sign("file:kavro.tar.gz version:0.3.0"); }
  // Signs the package with `comment` as its trusted comment, as the release
  // tooling would.
  void sign(const std::string& comment) {
    std::string file = dir.file("kavro.tar.gz");
    // Signs package_bytes as they are now. A test that changes them afterwards keeps the old
    // signature, which is how the altered package is made. To change the comment or the offered
    // version, a test calls sign again or sets manifest_version.
    write_file(file, package_bytes);
    signature = kavro_desktop_lib::base64::encode(keys.sign(file, false, comment));
  }
  Settings settings() {
    // Each call gives a separate copy, so a test can spoil one setting without affecting its other
    // updaters.
    Settings s;
    s.endpoints = {server.origin() + "/kavro/latest.json"};
    s.public_key = kavro_desktop_lib::base64::encode(keys.public_text());
    s.current_version = "0.2.4";
    s.install_root = inst.root;
    // The server's certificate comes from the CA made for this test, so the client has to be told
    // to accept that CA.
    s.http.ca_file = pki.ca_file;
    return s;
  }
};

TEST(Updater, ChecksDownloadsVerifiesAndInstallsWithProgress) {
  UpdateWorld w;
  Updater updater(w.settings());
  auto found = updater.check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->to_json(), (json{{"available", true}, {"version", "0.3.0"}, {"body", "Correzioni"}}));

  std::vector<json> events;
  ASSERT_EQ(updater.download_and_install([&](const json& e) { events.push_back(e); }), "");
  EXPECT_EQ(w.inst.current(), "versions/0.3.0");
  // Started, at least one chunk and Finished.
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (json{{"event", "Started"}, {"data", {{"contentLength", w.package_bytes.size()}}}}));
  size_t received = 0;
  // The first and last events carry no chunk and are left out. The chunk lengths must add up to
  // the length that Started announced.
  for (size_t i = 1; i + 1 < events.size(); ++i) received += events[i]["data"]["chunkLength"].get<size_t>();
  EXPECT_EQ(received, w.package_bytes.size());
  EXPECT_EQ(events.back()["event"], "Finished");
}

TEST(Updater, RefusesATamperedOrForeignPackageAndKeepsTheOldVersion) {
  UpdateWorld w;
  // One bit is flipped after the constructor has signed the package, so the signature still
  // belongs to the unchanged bytes.
  w.package_bytes[w.package_bytes.size() / 2] ^= 0x01;
  Updater updater(w.settings());
  std::string why = updater.download_and_install([](const json&) {});
  EXPECT_EQ(why, "Firma dell'aggiornamento non valida: la firma non corrisponde al file scaricato");
  EXPECT_EQ(w.inst.current(), "versions/0.2.4");

  Keys stranger;
  Settings s = w.settings();
  // The key is given here as plain text and not in Base64, since both forms are read. The package
  // is still the altered one, yet the expected answer names the key, so the key is compared before
  // the signature is checked.
  s.public_key = stranger.public_text();
  EXPECT_EQ(Updater(s).download_and_install([](const json&) {}),
            "Firma dell'aggiornamento non valida: la firma è stata fatta con un'altra chiave");
  EXPECT_EQ(w.inst.versions(), (std::vector<std::string>{"0.2.4"}));
}

TEST(Updater, NothingNewerAndUnreachableServersAreAnswersNotInstalls) {
  UpdateWorld w;
  // The offered version equals the running one. That is a successful check with nothing available,
  // not an error, and only the install turns it into a message.
  w.manifest_version = "0.2.4";
  Updater same(w.settings());
  ASSERT_TRUE(same.check());
  EXPECT_FALSE(same.check()->available);
  EXPECT_EQ(same.download_and_install([](const json&) {}), "Nessun aggiornamento disponibile");

  Settings untrusted = w.settings();
  untrusted.http.ca_file = w.pki.stranger_cert_file;  // verification stays on: the server is not trusted
  auto refused = Updater(untrusted).check();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().rfind("Controllo degli aggiornamenti fallito: ", 0), 0u) << refused.error();
  // The cause is told in Italian, naming the server, whatever curl says.
  EXPECT_NE(refused.error().find("non è valido o non è attendibile"), std::string::npos) << refused.error();
  Settings closed = w.settings();
  // Nothing is expected to listen on port 1, so the connection is refused at once. The message
  // names the server with its port.
  closed.endpoints = {"https://127.0.0.1:1/latest.json"};
  auto unreachable = Updater(closed).check();
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "Controllo degli aggiornamenti fallito: impossibile connettersi al server 127.0.0.1:1");

  Settings not_installed = w.settings();
  // Without an installation root there is no versions folder to install into, and the updater says
  // so before anything is installed.
  not_installed.install_root.reset();
  EXPECT_EQ(Updater(not_installed).download_and_install([](const json&) {}),
            "Questa installazione di Kavro non si aggiorna da sola");
}

TEST(Updater, InstallsOnlyThePackageItsSignatureNamesAtTheOfferedVersion) {
  // Every package ever signed with the update key verifies; its trusted
  // comment says which release it is.
  struct Case {
    // The comment that gets signed, against the version in the manifest. A comment with neither
    // field is answered with the missing version, so that is looked at first. Two version fields
    // count as none, because it would be unclear which one binds.
    const char* comment;
    std::string manifest_version, error;
  } cases[] = {
      {"file:kavro.tar.gz version:0.2.0", "0.3.0", "la versione firmata 0.2.0 non è la versione offerta 0.3.0"},
      {"file:kavro.tar.gz version:0.3.0", "0.3.1", "la versione firmata 0.3.0 non è la versione offerta 0.3.1"},
      {"file:kavro-0.2.0.tar.gz version:0.3.0", "0.3.0",
       "il file firmato kavro-0.2.0.tar.gz non è il file scaricato kavro.tar.gz"},
      {"kavro update", "0.3.0", "la firma non indica la versione"},
      {"timestamp:1700000000\tfile:kavro.tar.gz\thashed", "0.3.0", "la firma non indica la versione"},
      {"version:0.3.0", "0.3.0", "la firma non indica il file"},
      {"file:kavro.tar.gz version:0.3.0 version:0.2.0", "0.3.0", "la firma non indica la versione"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // A fresh world for each case, since the comment, the manifest and the installed versions must
    // not carry over.
    UpdateWorld w;
    w.sign(c.comment);
    w.manifest_version = c.manifest_version;
    EXPECT_EQ(Updater(w.settings()).download_and_install([](const json&) {}),
              "Firma dell'aggiornamento non valida: " + c.error);
    EXPECT_EQ(w.inst.current(), "versions/0.2.4");
    EXPECT_EQ(w.inst.versions(), (std::vector<std::string>{"0.2.4"}));
  }
  // minisign's tab-separated form of the same fields binds as well.
  UpdateWorld w;
  // The timestamp field is not one the updater needs, and it does not disturb the two that are.
  w.sign("timestamp:1700000000\tfile:kavro.tar.gz\tversion:0.3.0");
  EXPECT_EQ(Updater(w.settings()).download_and_install([](const json&) {}), "");
  EXPECT_EQ(w.inst.current(), "versions/0.3.0");
}

TEST(UpdateSignedRelease, ASignedVersionNotAboveTheRunningOneIsRefused) {
  Manifest offered;
  // The signed file name is compared with the last part of the path. The query after the question
  // mark must not count, or kavro.tar.gz would not match.
  offered.url = "https://u.example/dl/kavro.tar.gz?sig=1";
  auto running = *Version::parse("0.2.4");
  for (const char* v : {"0.2.4", "0.2.3", "0.2.4-rc.1", "0.2.4+build.2"}) {
    // The offer and the signed comment name the same version, so only the comparison with the
    // running version can refuse it. 0.2.4+build.2 is refused as well, because build metadata does
    // not make a version newer.
    offered.version_text = v;
    EXPECT_EQ(check_signed_release(std::string("file:kavro.tar.gz version:") + v, offered, running, "0.2.4"),
              std::string("la versione firmata ") + v + " non è più recente della versione in uso 0.2.4");
  }
  offered.version_text = "0.2.5";
  EXPECT_EQ(check_signed_release("file:kavro.tar.gz version:0.2.5", offered, running, "0.2.4"), "");
}

// Running 0.2.4 with another version staged for the next start: an offer
// is measured against the newest of the two, so nothing installed is ever
// replaced by an older or equal signed package.
TEST(Updater, AnUpdateNeverRollsBackWhatIsInstalled) {
  struct Case {
    std::string staged;   // the folder `current` points at ("" leaves 0.2.4)
    std::string offered;  // signed and offered
    bool available;
    std::string error;    // of the install; "" installs
  };
  const std::string none = "Nessun aggiornamento disponibile";
  // The version behind the current link and the running 0.2.4 are compared, and the higher one
  // sets the mark. With 0.3.0 staged, 0.2.5 is too old although it is above 0.2.4; with the link
  // at 0.2.0, 0.2.4 is still not new. A folder named 0.3.0~1a2b counts as 0.3.0.
  const std::vector<Case> cases = {
      {"0.3.0", "0.3.0", false, none + ": la versione 0.3.0 è già installata e sarà in uso al prossimo avvio"},
      {"0.3.0", "0.2.5", false, none + ": la versione offerta 0.2.5 non è più recente della versione installata 0.3.0"},
      {"0.3.0", "0.3.0-rc.1", false,
       none + ": la versione offerta 0.3.0-rc.1 non è più recente della versione installata 0.3.0"},
      {"0.3.0~1a2b", "0.3.0", false, none + ": la versione 0.3.0 è già installata e sarà in uso al prossimo avvio"},
      {"0.3.0", "0.3.1", true, ""},
      {"", "0.2.4", false, none},
      {"", "0.2.3", false, none},
      // A link turned back by hand to an older version: the running one counts.
      {"0.2.0", "0.2.4", false, none},
      {"0.2.0", "0.2.5", true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.staged + " then " + c.offered);
    UpdateWorld w;
    if (!c.staged.empty()) {
      fs::create_directories(w.inst.root + "/versions/" + c.staged);
      write_file(w.inst.root + "/versions/" + c.staged + "/kavro", "#!/bin/sh\n", 0755);
      // The old link has to go first, because a symbolic link cannot be created under a name that
      // exists.
      fs::remove(w.inst.root + "/current");
      fs::create_directory_symlink("versions/" + c.staged, w.inst.root + "/current");
    }
    // Taken after the staged folder is set up, so the comparison at the end covers only what the
    // updater does.
    const std::string before = w.inst.current();
    const auto versions_before = w.inst.versions();
    w.manifest_version = c.offered;
    // The signed comment follows the offer, so a refusal here comes from the version order and not
    // from the signature.
    w.sign("file:kavro.tar.gz version:" + c.offered);
    Updater updater(w.settings());
    auto found = updater.check();
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->available, c.available);
    // The install is called even when check found nothing, as it must reach the same decision by
    // itself.
    EXPECT_EQ(updater.download_and_install([](const json&) {}), c.error);
    if (c.error.empty()) {
      EXPECT_EQ(w.inst.current(), "versions/" + c.offered);
    } else {
      EXPECT_EQ(w.inst.current(), before);
      EXPECT_EQ(w.inst.versions(), versions_before);
    }
  }
}

// The fault as a user met it: 0.3.0 installed, then the same and an older
// signed package offered before the restart.
TEST(Updater, AStagedUpdateIsNotOfferedAgainNorReplacedByAnOlderOne) {
  UpdateWorld w;
  ASSERT_EQ(Updater(w.settings()).download_and_install([](const json&) {}), "");
  ASSERT_EQ(w.inst.current(), "versions/0.3.0");
  // A new Updater is made with the settings still naming 0.2.4 as the running version, as before a
  // restart. What it knows of 0.3.0 can only come from the installation on disk.
  auto again = Updater(w.settings()).check();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->to_json(), (json{{"available", false}}));
  EXPECT_NE(Updater(w.settings()).download_and_install([](const json&) {}), "");
  w.manifest_version = "0.2.5";
  w.sign("file:kavro.tar.gz version:0.2.5");
  EXPECT_FALSE(Updater(w.settings()).check()->available);
  EXPECT_NE(Updater(w.settings()).download_and_install([](const json&) {}), "");
  EXPECT_EQ(w.inst.current(), "versions/0.3.0");
  EXPECT_EQ(w.inst.versions(), (std::vector<std::string>{"0.2.4", "0.3.0"}));
}

// kavro-invoke, built with the test switch, reaches the window's updater
// service at the address the test's services file names.
TEST(Updater, KavroInvokeChecksAndInstallsFromTheLocalUpdateServer) {
  UpdateWorld w;
  const std::string services = w.dir.file("services.json");
  write_file(services, json{{"caFile", w.pki.ca_file},
                            {"updateEndpoint", w.server.origin() + "/kavro/latest.json"},
                            {"updatePublicKey", kavro_desktop_lib::base64::encode(w.keys.public_text())},
                            {"installRoot", w.inst.root}}
                           .dump());
  auto invoke = [&](const std::string& name) {
    // env sets the variables for the child process only. NO_PROXY keeps a proxy configured on the
    // machine from being asked for the local server.
    return kavro_test::run_command({"/usr/bin/env", "KAVRO_TEST_SERVICES=" + services, "NO_PROXY=127.0.0.1",
                                    std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", name});
  };
  auto check = invoke("updater.check");
  EXPECT_EQ(check.exit_code, 0) << check.err;
  EXPECT_EQ(json::parse(check.out), (json{{"available", true}, {"version", "0.3.0"}, {"body", "Correzioni"}}));

  // An old signed package offered as new: refused, and said why.
  w.sign("file:kavro.tar.gz version:0.2.0");
  auto refused = invoke("updater.download_and_install");
  EXPECT_EQ(refused.exit_code, 1);
  // The command prints its result as JSON: an error is a quoted string with exit code 1, a
  // successful install is null with exit code 0. Progress events go to the error stream, so they
  // do not mix with the result.
  EXPECT_EQ(refused.out, "\"Firma dell'aggiornamento non valida: la versione firmata 0.2.0 non è la versione offerta 0.3.0\"\n");
  EXPECT_EQ(w.inst.current(), "versions/0.2.4");

  w.sign("file:kavro.tar.gz version:0.3.0");
  auto installed = invoke("updater.download_and_install");
  EXPECT_EQ(installed.exit_code, 0) << installed.out << installed.err;
  EXPECT_EQ(installed.out, "null\n");
  EXPECT_NE(installed.err.find(R"({"event":"updater://progress","payload":{"data":null,"event":"Finished"}})"),
            std::string::npos)
      << installed.err;
  EXPECT_EQ(w.inst.current(), "versions/0.3.0");

  // Without the services file the configured (unreachable here) server is asked.
  auto plain = kavro_test::run_command({std::string(KAVRO_BUILD_DIR) + "/kavro-invoke", "updater.download_and_install"});
  EXPECT_EQ(plain.exit_code, 1);
  // The same message as for settings without an installation root.
  EXPECT_EQ(plain.out, "\"Questa installazione di Kavro non si aggiorna da sola\"\n");
}

TEST(TestServices, OnlyLocalHttpsServicesAndKnownMembersAreAccepted) {
  namespace ts = kavro_desktop_lib::test_services;
  auto t = ts::parse(R"({"caFile":"/t/ca.pem","signInOrigin":"https://127.0.0.1:4000",
                         "serviceApiOrigin":"https://127.0.0.1","updateEndpoint":"https://127.0.0.1:4001/kavro/latest.json"})");
  kavro_desktop_lib::AccountSettings account;
  // A value is set beforehand to show that apply replaces it and does not only fill gaps.
  account.sign_in_origin = "https://accounts.kavro.app";
  ts::apply(t, account);
  EXPECT_EQ(account.sign_in_origin, "https://127.0.0.1:4000");
  EXPECT_EQ(account.service_api_origin, "https://127.0.0.1");
  EXPECT_EQ(account.http.ca_file, "/t/ca.pem");
  Settings updater;
  ts::apply(t, updater);
  EXPECT_EQ(updater.endpoints, (std::vector<std::string>{"https://127.0.0.1:4001/kavro/latest.json"}));
  // The services file names no installRoot, so the setting stays unset.
  EXPECT_FALSE(updater.install_root);

  for (const char* bad : {R"([])", R"({"signInOrigin":"https://accounts.example"})",
                          R"({"signInOrigin":"http://127.0.0.1:4000"})", R"({"signInOrigin":"https://127.0.0.1:4000/x"})",
                          R"({"serviceApiOrigin":"https://127.0.0.1.example"})",
                          R"({"updateEndpoint":"https://127.0.0.1:1"})", R"({"caFile":""})", R"({"caFile":1})",
                          R"({"proxy":"x"})"})
    EXPECT_THROW(ts::parse(bad), std::runtime_error) << bad;
}

TEST(TestServices, TheServiceApiOriginReachesThePageAndItsPolicy) {
  namespace ts = kavro_desktop_lib::test_services;
  namespace platform = kavro_desktop_lib::platform;
  // Parses the embedded configuration anew at each call. apply changes its argument in place, so
  // every step needs its own copy and before stays untouched for comparison.
  const auto configured = [] {
    return platform::parse_app_config(platform::embedded_app_json(), platform::embedded_permissions_json());
  };
  const platform::AppConfig before = configured();
  const auto connect_src = [](const platform::AppConfig& c) {
    for (const auto& [directive, sources] : c.csp)
      if (directive == "connect-src") return sources;
    // A policy without the directive gives a text that no real source list has, so a missing
    // connect-src cannot pass for an empty one.
    return std::string("(none)");
  };

  auto local = configured();
  ts::apply(ts::parse(R"({"caFile":"/t/ca.pem","serviceApiOrigin":"https://127.0.0.1:40002"})"), local);
  // The origin has to reach the page, the configuration and the account settings alike; if one
  // were missed, part of the program would still talk to the configured service.
  EXPECT_EQ(local.page_service_api_origin, "https://127.0.0.1:40002");
  EXPECT_EQ(local.service_api_origin, "https://127.0.0.1:40002");
  EXPECT_EQ(local.account.service_api_origin, "https://127.0.0.1:40002");
  EXPECT_EQ(local.account.http.ca_file, "/t/ca.pem");
  // The page may connect there besides everything configured; nothing else in its policy moves.
  EXPECT_EQ(connect_src(local), connect_src(before) + " https://127.0.0.1:40002");
  EXPECT_EQ(local.csp.size(), before.csp.size());

  // Without a service API origin the page and its policy stay as configured.
  for (const char* file : {R"({})", R"({"caFile":"/t/ca.pem","signInOrigin":"https://127.0.0.1:4000"})"}) {
    auto c = configured();
    ts::apply(ts::parse(file), c);
    // The page's origin is set only by a services file that names one, so an untouched
    // configuration can be told from a changed one.
    EXPECT_FALSE(c.page_service_api_origin) << file;
    EXPECT_EQ(c.service_api_origin, before.service_api_origin) << file;
    EXPECT_EQ(c.csp_text(), before.csp_text()) << file;
  }
  // A configuration whose policy has no connect-src of its own: connecting
  // followed default-src, and now reaches the local service too.
  auto bare = configured();
  bare.csp = {{"default-src", "'self' ipc:"}};
  ts::apply(ts::parse(R"({"serviceApiOrigin":"https://127.0.0.1:40002"})"), bare);
  // Once a policy has a connect-src, default-src no longer applies to connections. The new
  // directive therefore starts with the sources of default-src; with the local origin alone the
  // page would lose 'self' and ipc:.
  EXPECT_EQ(bare.csp_text(), "default-src 'self' ipc:; connect-src 'self' ipc: https://127.0.0.1:40002");
}

}  // namespace
