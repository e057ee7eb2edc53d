/*
 * Turns a path text into one canonical absolute path or a refusal, then compares that path with
 * the protected zones. A read runs canonicalize_strict, denied_read_reason and check_kind in that
 * order; a write runs the first two and then adds zones of its own. The zone tests compare plain
 * text, so they are only meaningful on a path that has been canonicalised first. Environment
 * variables and the file system are consulted anew on each call.
 */
#include "src/path_guard.h"

#include <dirent.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "src/util/resource_dir.h"
#include "src/util/utf8_text.h"

namespace kavro_desktop_lib::path_guard {

namespace {

namespace fs = std::filesystem;

KavroError refuse(std::string text) { return KavroError::pdf(std::move(text)); }
KavroError refuse_os(int err) { return refuse("Path non valido: " + error::os_error_text(err)); }

// Calls f(code point) for each character; false when `s` is not UTF-8 or f
// answers false.
template <class F>
bool each_code_point(std::string_view s, F f) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = s[i];
    // The lead byte fixes the length: 0xC3 >> 5 is 6, so n is 2. A continuation byte such as 0x80
    // fits no case and gives 0, which ends the walk. For 0xC3 0xA9 the loop below computes (3 <<
    // 6) | 0x29 = 0xE9.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      unsigned char cc = s[i + k];
      if ((cc >> 6) != 0x2) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // Refuses values written in more bytes than they need, surrogates and values above the last
    // code point. For example 0xC0 0xAF decodes to 0x2F, a slash, but n is 2 and 0x2F is below
    // 0x80.
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    if (!f(cp)) return false;
    i += n;
  }
  return true;
}

bool valid_utf8_text(std::string_view s) {
  return each_code_point(s, [](uint32_t) { return true; });
}

// Unicode White_Space, the blanks a path of "nothing" may consist of.
bool is_white_space(uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
         cp == 0x3000;
}

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// "equals or continues with /"
bool within(std::string_view form, std::string_view zone) {
  if (form.substr(0, zone.size()) != zone) return false;
  // With zone "/etc", "/etc/hosts" has a slash at index 4 and matches, while "/etcetera" does not.
  // A zone that ends in a slash has already consumed the separator.
  return form.size() == zone.size() || form[zone.size()] == '/' || (!zone.empty() && zone.back() == '/');
}

// `err` is written only on failure; on success it keeps the caller's value.
std::optional<std::string> realpath_of(const std::string& p, int* err) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) {
    *err = errno;
    return std::nullopt;
  }
  return std::string(buf);
}

// An empty HOME counts as unset, and the password database is asked instead.
std::optional<std::string> home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h);
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir) return std::string(pw->pw_dir);
  return std::nullopt;
}

std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : fallback;
}

// The realpath of the longest part of `p` that exists, the rest appended as
// given: a zone named through a link (a linked home folder, a linked ~/.ssh)
// then matches the canonical forms it is compared with.
std::string resolved(const std::string& p) {
  // Moves one component at a time from head to tail until head resolves. If "/home/a" links to
  // "/data/a" and has no ".ssh", "/home/a/.ssh" first fails, then head "/home/a" and tail "/.ssh"
  // give "/data/a/.ssh".
  std::string head = p, tail;
  while (head.size() > 1) {
    int err = 0;
    // A head that resolves to "/" is replaced by nothing when a tail follows, so the result does
    // not start with two slashes and fail to match.
    if (auto r = realpath_of(head, &err)) return (*r == "/" && !tail.empty() ? "" : *r) + tail;
    size_t slash = head.find_last_of('/');
    if (slash == std::string::npos) break;
    tail = head.substr(slash) + tail;
    head = slash == 0 ? "/" : head.substr(0, slash);
  }
  return p;
}

struct Zone {
  std::string folder;  // as named; its resolved form is tested too
  std::string text;    // shown in the message
};

// `form` must already be lower case; only the zone side is lowered here. Lowering comes after
// resolving, because the real folder has to be looked up in its true spelling. The first matching
// zone supplies the text.
std::optional<std::string> match_zones(const std::string& form, const std::vector<Zone>& zones) {
  for (const auto& z : zones)
    if (within(form, lower(z.folder)) || within(form, lower(resolved(z.folder)))) return z.text;
  return std::nullopt;
}

std::vector<std::string> split_components(std::string_view p) {
  std::vector<std::string> parts;
  size_t i = 0;
  // Empty components are dropped, so "/a//b/" gives "a" and "b". When i equals the size, j does
  // too, nothing is added and i moves past the end.
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) parts.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

enum class Expect { File, Folder };

// Whether `canonical`, which does not exist, is how a listing shows a name
// in its folder that is not UTF-8 (each bad byte as U+FFFD).
bool shows_unreadable_name(const std::string& canonical) {
  // The search for U+FFFD starts at the last slash, so only the final name counts, and the folder
  // is listed only if that name holds one. The file "a\xFF.pdf" is shown with U+FFFD in place of
  // 0xFF; asking for that shown name finds no file, but the repaired entry equals it. Entries that
  // are valid UTF-8 are passed over, even if they contain a real U+FFFD.
  const size_t slash = canonical.rfind('/');
  if (slash == std::string::npos || canonical.find("\xEF\xBF\xBD", slash) == std::string::npos) return false;
  const std::string shown = canonical.substr(slash + 1);
  DIR* d = ::opendir(slash == 0 ? "/" : canonical.substr(0, slash).c_str());
  if (!d) return false;
  bool found = false;
  while (dirent* e = ::readdir(d))
    if (!valid_utf8_text(e->d_name) && valid_utf8(e->d_name) == shown) found = true;
  ::closedir(d);
  return found;
}

Result<std::string> check_kind(std::string canonical, Expect expect) {
  struct stat st;
  if (::stat(canonical.c_str(), &st) != 0) {
    if (shows_unreadable_name(canonical)) return refuse(kUnreadableNameText);
    return canonical;  // not there yet: the command meets it
  }
  // `expect` only decides whether a folder is accepted; a regular file passes under both values.
  if (S_ISREG(st.st_mode)) return canonical;
  if (S_ISDIR(st.st_mode)) {
    if (expect == Expect::Folder) return canonical;
    return refuse("Path non valido: è una cartella, non un file");
  }
  return refuse("Path non valido: non è un file regolare");
}

Result<std::string> validate_read(std::string_view path, Expect expect) {
  // Zones are tested before the kind, so a device under /dev is reported as protected and not as
  // an irregular file.
  KAVRO_TRY(std::string canonical, canonicalize_strict(path));
  if (auto zone = denied_read_reason(canonical))
    return refuse("Accesso negato: il percorso ricade in una zona protetta (" + *zone + ")");
  return check_kind(std::move(canonical), expect);
}

}  // namespace

Result<std::string> canonicalize_strict(std::string_view text) {
  // The walk also answers true for an empty text, so empty and all-blank paths end here. Invalid
  // UTF-8 makes it answer false and falls to the next test, which has its own message.
  if (each_code_point(text, is_white_space)) return refuse("Path non valido: vuoto");
  if (!valid_utf8_text(text)) return refuse("Path non valido: il percorso non è UTF-8 valido");
  // The system calls below take c_str(), which ends at the first NUL, so they would examine a
  // shorter path than the one the text holds.
  if (text.find('\0') != std::string_view::npos) return refuse("Path non valido: contiene un byte NUL");
  // Whole components are compared: "a/../b" is refused, "a..b" is an ordinary name.
  auto parts = split_components(text);
  if (std::find(parts.begin(), parts.end(), "..") != parts.end())
    return refuse("Path non valido: contiene segmenti '..'");

  std::string path(text);
  // Index 0 exists because the empty text was refused above.
  if (path[0] != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return refuse_os(errno);
    path = std::string(cwd) + "/" + path;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();

  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    struct stat lst;
    // stat follows a final link and lstat does not, so both are needed. Trailing slashes had to be
    // stripped first, since lstat on "link/" would examine the link's target. Links in earlier
    // components are not refused: realpath resolves them.
    if (::lstat(path.c_str(), &lst) != 0) return refuse_os(errno);
    if (S_ISLNK(lst.st_mode)) return refuse("Path non valido: i symlink non sono ammessi");
    int err = 0;
    auto canonical = realpath_of(path, &err);
    if (!canonical) return refuse_os(err);
    return *canonical;
  }

  // Not there (or not examinable): a dangling link is still a link.
  struct stat lst;
  if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode))
    return refuse("Path non valido: i symlink non sono ammessi");
  // realpath needs an existing path, so only the parent is resolved and the name is appended as
  // given. A parent that is itself a link is refused, while links higher up are resolved.
  fs::path p(path);
  if (!p.has_parent_path() || p.parent_path() == p) return refuse("Path senza directory padre");
  std::string parent = p.parent_path().string();
  struct stat pst;
  if (::lstat(parent.c_str(), &pst) != 0) return refuse("Directory di destinazione non esiste");
  if (S_ISLNK(pst.st_mode)) return refuse("Directory di destinazione è un symlink");
  int err = 0;
  auto canonical_parent = realpath_of(parent, &err);
  if (!canonical_parent) return refuse_os(err);
  std::string name = p.filename().string();
  // A name of "." gets here when the parent is a file: "/a.txt/." fails stat although "/a.txt"
  // exists.
  if (name.empty() || name == ".") return refuse("Path senza file name");
  return (*canonical_parent == "/" ? std::string("/") : *canonical_parent + "/") + name;
}

std::optional<std::string> denied_read_reason(std::string_view canonical) {
  // Lowering the path once makes every comparison ignore ASCII letter case, so "/ETC/x" counts as
  // "/etc/x". A zone added below must therefore be lower case too, or go through match_zones,
  // which lowers it.
  const std::string form = lower(canonical);

  // 1. System folders; /run is open for the user's runtime and media mounts.
  static const char* kSystem[] = {"/bin", "/boot", "/dev",  "/etc", "/lib", "/lib32",
                                  "/lib64", "/libx32", "/proc", "/sbin", "/sys", "/usr"};
  for (const char* z : kSystem)
    if (within(form, z)) return std::string(z);
  if (within(form, "/run") && !within(form, "/run/user") && !within(form, "/run/media")) return std::string("/run");

  // 2. Installed programs.
  for (const char* z : {"/opt", "/snap"})
    if (within(form, z)) return std::string(z);

  // 3. Shared program data: the ProgramData rule, /var (but /var/tmp), /srv.
  if (const char* pd = std::getenv("ProgramData"); pd && *pd) {
    std::string v = lower(pd);
    if (form.compare(0, v.size(), v) == 0 &&
        (form.size() == v.size() || v.back() == '/' || form[v.size()] == '/'))
      return std::string(pd);
  }
  if (within(form, "/var") && !within(form, "/var/tmp")) return std::string("/var");
  if (within(form, "/srv")) return std::string("/srv");

  // 4. Credential folders of the home folder.
  auto home = home_dir();
  if (home) {
    for (const char* name : {".ssh", ".aws", ".azure", ".kube", ".gnupg", ".password-store"}) {
      std::string c = *home + "/" + name;
      if (auto z = match_zones(form, {{c, lower(c)}})) return z;
    }
  }

  // 5. Desktop secret stores.
  if (home) {
    std::string data = env_or("XDG_DATA_HOME", *home + "/.local/share");
    // The first zone follows XDG_DATA_HOME when that is set; the second stays under the home
    // folder whatever the variable says.
    std::vector<Zone> zones = {{data + "/keyrings", data + "/keyrings"},
                               {*home + "/.local/share/kwalletd", *home + "/.local/share/kwalletd"}};
    if (auto z = match_zones(form, zones)) return z;
  }
  return std::nullopt;
}

Result<std::string> validate_read_path(std::string_view path) { return validate_read(path, Expect::File); }

Result<std::string> validate_read_dir(std::string_view path) { return validate_read(path, Expect::Folder); }

Result<std::string> validate_write_path(std::string_view path) {
  KAVRO_TRY(std::string canonical, canonicalize_strict(path));
  auto deny = [](const std::string& zone) {
    return refuse("Scrittura negata: il percorso ricade in una zona protetta (" + zone + ")");
  };
  // Everything denied for reading is denied for writing too; the steps below only add to that.
  if (auto zone = denied_read_reason(canonical)) return deny(*zone);
  const std::string form = lower(canonical);

  // 2. (writes) the program's own folders.
  std::vector<Zone> own;
  // An unknown program or resource folder simply adds no zone. The message shows the resolved
  // folder, while match_zones tests the named one as well.
  if (auto exe = executable_dir()) own.push_back({*exe, resolved(*exe)});
  if (auto res = resource_dir()) own.push_back({*res, resolved(*res)});
  if (auto z = match_zones(form, own)) return deny(*z);

  auto home = home_dir();
  if (home) {
    // 6. Programs started at log-in.
    std::string config = env_or("XDG_CONFIG_HOME", *home + "/.config");
    std::vector<Zone> autostart = {{config + "/autostart", config + "/autostart"},
                                   {*home + "/.config/systemd/user", *home + "/.config/systemd/user"}};
    if (auto z = match_zones(form, autostart)) return deny(*z);

    // 7. Dot-files directly in the home folder.
    fs::path p(canonical);
    std::string name = p.filename().string();
    // The canonical parent is a real path, so the home folder must be resolved before the two are
    // compared. Only direct children count: "~/.profile" is denied here, while "~/.config/app/x"
    // has another parent and passes this step.
    if (p.parent_path().string() == resolved(*home) && !name.empty() && name[0] == '.') return deny(canonical);
  }
  return canonical;
}

}  // namespace kavro_desktop_lib::path_guard
