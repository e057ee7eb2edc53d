/*
 * Registers the running executable as the Linux desktop's handler for custom URL schemes.
 * register_schemes resolves the executable through /proc/self/exe, builds the entry with
 * entry_text, which passes the path through exec_quote, and writes it only when the file on disk
 * differs. It then looks up xdg-mime with find_program and starts one child process per scheme.
 * GLib child watches collect those children later, so a failing exit is logged only once the
 * default main context runs.
 */
#include "src/platform/desktop_entry.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <glib.h>

#include "src/util/fs_util.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::platform::desktop_entry {

namespace {
constexpr const char* kTarget = "kavro::deeplink";
}

std::string file_name(const std::string& identifier) { return identifier + ".desktop"; }

std::string exec_quote(const std::string& arg) {
  // Desktop-entry Exec rules: reserved characters force double quotes, in
  // which " ` $ \ are backslash-escaped; "%" is doubled; then the value's own
  // string escape doubles every backslash again and writes line breaks and
  // tabs as \n, \r, \t, so the value stays on its one line.
  bool needs_quotes = arg.empty();
  for (char c : arg)
    if (std::string_view(" \t\n\r\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) needs_quotes = true;
  std::string quoted;
  for (char c : arg) {
    // Doubling does not depend on the quotes: 50% becomes 50%% with none around it.
    if (c == '%') quoted += "%%";
    else if (needs_quotes && (c == '"' || c == '`' || c == '$' || c == '\\')) quoted += std::string("\\") + c;
    else quoted += c;
  }
  if (needs_quotes) quoted = "\"" + quoted + "\"";
  // Second pass, for the value's string escape. /opt/a$b leaves the first pass as "/opt/a\$b" and
  // this one as "/opt/a\\$b"; a single backslash in the path ends up as four.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else if (c == '\t') out += "\\t";
    else out += c;
  }
  return out;
}

std::string entry_text(const std::string& product_name, const std::string& exe, const std::vector<std::string>& schemes) {
  std::string mime;
  for (const auto& s : schemes) mime += "x-scheme-handler/" + s + ";";
  // %u is joined on after exec_quote has run, since quoting would turn it into a literal %%u and
  // the URL would not be passed.
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=" + product_name + "\n"
         "Exec=" + exec_quote(exe) + " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=" + mime + "\n";
}

std::optional<std::string> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string list = path;
  size_t pos = 0;
  while (pos <= list.size()) {
    size_t colon = list.find(':', pos);
    std::string dir = list.substr(pos, colon == std::string::npos ? std::string::npos : colon - pos);
    // A PATH of /a::b yields /a, an empty entry and b; only /a is tried.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + "/" + name;
      struct stat st;
      // stat follows symlinks, so a link to a program counts. S_ISREG is needed because X_OK also
      // succeeds on a searchable directory.
      if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string::npos) break;
    pos = colon + 1;
  }
  return std::nullopt;
}

void register_schemes(const std::string& product_name, const std::string& identifier,
                      const std::vector<std::string>& schemes, const std::string& data_home) {
  std::error_code ec;
  std::string exe = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (ec || exe.empty()) {
    logging::warn(kTarget, "app scheme not registered: the executable's path is unknown");
    return;
  }
  std::string apps = data_home + "/applications";
  std::filesystem::create_directories(apps, ec);
  std::string target = apps + "/" + file_name(identifier);
  std::string text = entry_text(product_name, exe, schemes);
  auto current = fs_util::read_file(target);
  // An entry that cannot be read counts as changed. An identical one is left untouched, but the
  // xdg-mime step below still runs.
  if (!current.ok() || *current != text) {
    auto written = fs_util::write_file_atomic(target, text);
    if (!written.ok()) {
      logging::warn(kTarget, "app scheme not registered: {}: {}", target, written.error().display());
      return;
    }
  }
  auto xdg_mime = find_program("xdg-mime");
  if (!xdg_mime) {
    logging::info(kTarget, "xdg-mime not found; the app scheme is left to the desktop's own lookup");
    return;
  }
  for (const auto& scheme : schemes) {
    std::string mime = "x-scheme-handler/" + scheme;
    std::string desktop = file_name(identifier);
    const char* argv[] = {xdg_mime->c_str(), "default", desktop.c_str(), mime.c_str(), nullptr};
    GPid pid;
    GError* err = nullptr;
    // G_SPAWN_DO_NOT_REAP_CHILD leaves the exit status for the child watch below to collect.
    if (!g_spawn_async(nullptr, const_cast<char**>(argv), nullptr,
                       static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                                                G_SPAWN_STDERR_TO_DEV_NULL),
                       nullptr, nullptr, &pid, &err)) {
      logging::warn(kTarget, "xdg-mime could not start: {}", err->message);
      g_error_free(err);
      continue;
    }
    // The loop's mime string is gone by the time the watch fires, so the callback gets its own
    // heap copy and frees it through unique_ptr.
    auto* label = new std::string(mime);
    g_child_watch_add(pid, +[](GPid child, gint status, gpointer data) {
      std::unique_ptr<std::string> m(static_cast<std::string*>(data));
      GError* e = nullptr;
      if (!g_spawn_check_wait_status(status, &e)) {
        logging::warn(kTarget, "xdg-mime default for {} failed: {}", *m, e->message);
        g_error_free(e);
      }
      g_spawn_close_pid(child);
    }, label);
  }
}

}  // namespace kavro_desktop_lib::platform::desktop_entry
