/*
 * Checks a web address or file path and, when it passes, hands it to the virtual launch, whose
 * answer goes back to the caller unchanged. A failed check returns an Italian message and launch
 * is not reached. Paths are made absolute only after stat has accepted them.
 */
#include "src/opener.h"

#include <sys/stat.h>

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace kavro_desktop_lib {

namespace {

// Only `s` is lowered, so `prefix` must already be in lower case.
bool starts_with_ci(const std::string& s, const char* prefix) {
  size_t n = std::strlen(prefix);
  if (s.size() < n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
  return true;
}

// The absolute form of `path` (made absolute against the current folder).
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return path;
  return std::string(buf) + "/" + path;
}

}  // namespace

bool Opener::allowed_url(const std::string& url) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return false;
  // The size test refuses a bare scheme: "mailto:" has 7 characters and fails, "mailto:a" has 8
  // and passes.
  for (const char* scheme : {"http://", "https://", "mailto:"})
    if (starts_with_ci(url, scheme)) return url.size() > std::strlen(scheme);
  return false;
}

std::optional<std::string> Opener::open_url(const std::string& url) {
  if (!allowed_url(url)) return "si possono aprire solo indirizzi http, https e mailto";
  return launch(url, false);
}

std::optional<std::string> Opener::open_file(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return "file non trovato: " + path;
  if (!S_ISREG(st.st_mode)) return "non è un file normale: " + path;
  return launch(absolute(path), true);
}

std::optional<std::string> Opener::reveal(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return "file o cartella non trovati: " + path;
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return "non è un file né una cartella: " + path;
  // Trailing slashes must go before rfind: "/home/a/docs/" becomes "/home/a/docs" and gives the
  // folder "/home/a". For "/docs" the slash is at 0, which gives "/".
  std::string full = absolute(path);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  size_t slash = full.rfind('/');
  std::string folder = slash == 0 || slash == std::string::npos ? "/" : full.substr(0, slash);
  return launch(folder, true);
}

}  // namespace kavro_desktop_lib
