/*
 * Serves the page's file commands: each registered handler at the end takes its arguments by name,
 * calls the function that does the work and turns the result into JSON. Paths from the caller pass
 * the path guard before the file system is touched, and the functions then work on the path the
 * guard returns. Contents are copied and hashed through a 64 KiB buffer, so memory use does not
 * grow with the file.
 */
#include "src/pdf/document/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include <openssl/evp.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "src/command_surface.h"
#include "src/path_guard.h"
#include "src/pdf/encoding/unicode_text.h"
#include "src/util/fs_util.h"
#include "src/util/hex.h"

namespace kavro_desktop_lib::pdf::files {

using nlohmann::json;
using text::valid_utf8;

namespace {

// Full Unicode lower-casing; invalid UTF-8 becomes U+FFFD first.
std::string lower_utf8(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toLower(icu::Locale::getRoot()).toUTF8String(out);
  return out;
}

bool has_pdf_extension(const std::string& name) {
  size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension: ".pdf" is refused, "a.PDF" accepted.
  if (dot == std::string::npos || dot == 0) return false;
  std::string ext = name.substr(dot + 1);
  if (ext.size() != 3) return false;
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == "pdf";
}

Status copy_bytes(const std::string& from, const std::string& to) {
  KAVRO_TRY(fs_util::InputFile in, fs_util::open_input(from));
  // The source is already open here, so an unreadable one fails before any output is created. Its
  // permissions limit those of the copy.
  KAVRO_TRY(fs_util::AtomicFile out, fs_util::AtomicFile::create(to, fs_util::permission_limit({from})));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return KavroError::from_errno(errno);
    if (n == 0) break;
    KAVRO_CHECK(out.write(std::string_view(buf, static_cast<size_t>(n))));
  }
  // Reached only after the source was read to its end; a failed read or write returns earlier,
  // without committing.
  return out.commit();
}

}  // namespace

json FsEntry::to_json() const {
  json j = json::object();
  j["name"] = name;
  j["path"] = path;
  j["is_dir"] = is_dir;
  j["openable"] = openable;
  return j;
}

Result<std::string> copy_file(const std::string& path_text, const std::string& output_text) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(std::string output, path_guard::validate_write_path(output_text));
  auto copied = copy_bytes(path, output);
  if (!copied.ok()) return KavroError::pdf("Copia file fallita: " + copied.error().message());
  return output;
}

Result<std::string> file_sha256(const std::string& path_text) {
  KAVRO_TRY(std::string path, path_guard::validate_read_path(path_text));
  KAVRO_TRY(fs_util::InputFile in, fs_util::open_input(path));
  // The deleter frees the context on every return below, including those for read errors.
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return KavroError::pdf("Impronta del file non calcolata");
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(in.fd(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return KavroError::from_errno(errno);
    if (n == 0) break;
    EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) return KavroError::pdf("Impronta del file non calcolata");
  // SHA-256 sets len to 32, which gives 64 hex digits.
  return hex::encode(std::string_view(reinterpret_cast<const char*>(digest), len));
}

Result<std::vector<FsEntry>> list_pdf_files(const std::string& dir_text) {
  KAVRO_TRY(std::string dir, path_guard::validate_read_dir(dir_text));
  std::vector<FsEntry> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == ".." || !has_pdf_extension(name)) continue;
    std::string full = (dir == "/" ? std::string("/") : dir + "/") + name;
    struct stat st;
    // stat follows links, so a link to a regular file is listed, while a dangling link or a folder
    // named "x.pdf" is skipped. It needs the raw name, since the cleaned one may match nothing on
    // disk.
    if (::stat(full.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    std::string shown = valid_utf8(name);
    out.push_back(FsEntry{shown, (dir == "/" ? std::string("/") : dir + "/") + shown, false, shown == name});
  }
  ::closedir(d);
  // Each name is lower-cased once here instead of in every comparison. The sort is stable, so
  // names with equal keys, such as "A.pdf" and "a.pdf", stay in the order readdir gave them.
  std::vector<std::pair<std::string, FsEntry>> keyed;
  for (auto& e : out) keyed.emplace_back(lower_utf8(e.name), std::move(e));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [key, e] : keyed) out.push_back(std::move(e));
  return out;
}

Result<std::vector<std::string>> find_existing_files(const std::string& dir_text, const std::vector<std::string>& names) {
  // Every name is checked before the folder is looked at, so one bad name fails the whole call
  // even when the folder does not exist. A slash would lead out of the folder, and a NUL would cut
  // the path short at c_str().
  for (const auto& name : names) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
      return KavroError::pdf("Nome di file non valido: " + valid_utf8(name));
  }
  KAVRO_TRY(std::string dir, path_guard::validate_read_dir(dir_text));
  std::vector<std::string> out;
  struct stat st;
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
  for (const auto& name : names) {
    const std::string full = (dir == "/" ? std::string("/") : dir + "/") + name;
    // lstat does not follow links, so a dangling link also counts as a taken name. A name given
    // twice is answered once, and the answer keeps the order of the request.
    if (::lstat(full.c_str(), &st) == 0 && std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

Result<std::string> get_home_dir() {
  // An empty HOME counts as unset and falls through to the password database.
  if (const char* h = std::getenv("HOME"); h && *h) return valid_utf8(h);
  if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return valid_utf8(pw->pw_dir);
  return KavroError::pdf("Impossibile trovare la home directory");
}

namespace {
using commands::Args;
using commands::Supplied;
}  // namespace

KAVRO_COMMAND(copy_file, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(std::string out, copy_file(a.text("path"), a.text("outputPath")));
  return json(out);
});
KAVRO_FILE_WRITER(copy_file);

KAVRO_COMMAND(file_sha256, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(std::string digest, file_sha256(a.text("path")));
  return json(digest);
});

KAVRO_COMMAND(list_pdf_files, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto entries, list_pdf_files(a.text("dirPath")));
  json out = json::array();
  // Appending in sequence keeps the sorted order, and an empty listing is answered as [] because
  // out starts as an array.
  for (const auto& e : entries) out.push_back(e.to_json());
  return out;
});

KAVRO_COMMAND(find_existing_files, [](const Args& a, const Supplied&) -> Result<json> {
  KAVRO_TRY(auto existing, find_existing_files(a.text("dirPath"), a.texts("names")));
  return json(existing);
});

KAVRO_COMMAND(get_home_dir, [](const Args&, const Supplied&) -> Result<json> {
  KAVRO_TRY(std::string home, get_home_dir());
  return json(home);
});

}  // namespace kavro_desktop_lib::pdf::files
