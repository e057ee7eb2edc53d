/*
 * Carries out the page's calls to the desktop: window, dialogs, files, paths, opener, updater and
 * clipboard. ShellServices::handle checks the permission, then passes the call to the handler of
 * its service, which reads its arguments, does the work and answers through the reply function.
 * Slow file work and the updater run on the background executor, and dialogs answer from their
 * callbacks, so a reply may come after handle has returned. Files picked in a dialog join the same
 * scope that the file calls are checked against.
 */
#include "src/platform/shell_services.h"

#include "src/update/updater.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "src/error.h"
#include "src/path_guard.h"
#include "src/util/base64.h"
#include "src/util/fs_util.h"

namespace kavro_desktop_lib::platform {

using nlohmann::json;
using commands::Reply;
using commands::ReplyFn;

namespace {

// Thrown by the argument readers and turned into an "invalid args" answer by
// ShellServices::handle. That catch covers only what runs before handle returns, so arguments must
// be read before work goes to the executor or a dialog callback. It does not derive from
// std::exception.
struct ArgError {
  std::string reason;
};

// A missing key, a null value and arguments that are not an object all count as absent. The
// pointer leads into `args` and is valid only as long as that object is.
const json* optional_arg(const json& args, const char* key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return nullptr;
  return &*it;
}

std::string text_arg(const json& args, const char* key) {
  const json* v = optional_arg(args, key);
  if (!v) throw ArgError{std::string("missing `") + key + "`"};
  if (!v->is_string()) throw ArgError{std::string("`") + key + "` must be a text"};
  return v->get<std::string>();
}

std::optional<std::string> opt_text_arg(const json& args, const char* key) {
  const json* v = optional_arg(args, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw ArgError{std::string("`") + key + "` must be a text"};
  return v->get<std::string>();
}

// Without a fallback the argument is required. The fallback stands in for an absent value only:
// with a fallback of false, null gives false, but the text "yes" still throws.
bool bool_arg(const json& args, const char* key, std::optional<bool> fallback) {
  const json* v = optional_arg(args, key);
  if (!v) {
    if (fallback) return *fallback;
    throw ArgError{std::string("missing `") + key + "`"};
  }
  if (!v->is_boolean()) throw ArgError{std::string("`") + key + "` must be true or false"};
  return v->get<bool>();
}

std::vector<std::string> texts_arg(const json& args, const char* key) {
  const json* v = optional_arg(args, key);
  if (!v) throw ArgError{std::string("missing `") + key + "`"};
  if (!v->is_array()) throw ArgError{std::string("`") + key + "` must be a list of texts"};
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) throw ArgError{std::string("`") + key + "` must be a list of texts"};
    out.push_back(item.get<std::string>());
  }
  return out;
}

// No list means no filters, while one malformed element rejects the whole call. An element that is
// not an object is reported as lacking `name`.
std::vector<FileFilter> filters_arg(const json& args) {
  const json* v = optional_arg(args, "filters");
  std::vector<FileFilter> out;
  if (!v) return out;
  if (!v->is_array()) throw ArgError{"`filters` must be a list of {name, extensions}"};
  for (const auto& f : *v) {
    FileFilter filter;
    filter.name = text_arg(f, "name");
    filter.extensions = texts_arg(f, "extensions");
    out.push_back(std::move(filter));
  }
  return out;
}

// The payload is the error text itself; ok() without a value answers JSON null.
Reply fail(std::string text) { return Reply{false, json(std::move(text))}; }
Reply ok(json value = nullptr) { return Reply{true, std::move(value)}; }

std::string os_failure(const std::string& what, const std::string& path, int err) {
  return what + " `" + path + "`: " + error::os_error_text(err);
}

Result<std::string> read_regular_file(const std::string& path) {
  // O_NOFOLLOW fails if the last element has become a link since the path was made canonical, and
  // O_NONBLOCK keeps the open from waiting on a named pipe. The type is then read from the
  // descriptor, so it describes the very file that was opened.
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return KavroError::io(os_failure("Impossibile leggere", path, errno));
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return KavroError::io("Impossibile leggere `" + path + "`: non è un file normale");
  }
  std::string out;
  // The size is only a hint for the allocation; the loop reads to the end even if the file has
  // grown since.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first, because close may overwrite errno.
      int err = errno;
      ::close(fd);
      return KavroError::io(os_failure("Impossibile leggere", path, err));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Status make_dir(const std::string& canonical, bool recursive) {
  // Folders the page makes hold the user's documents (shares, working copies):
  // private to the user.
  auto one = [](const std::string& dir, bool exist_ok) -> Status {
    if (::mkdir(dir.c_str(), 0700) == 0) return ok_status();
    int err = errno;
    struct stat st;
    // An existing folder is accepted only in a recursive call; something else of that name stays a
    // failure.
    if (err == EEXIST && exist_ok && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ok_status();
    return KavroError::io(os_failure("Impossibile creare la cartella", dir, err));
  };
  if (!recursive) return one(canonical, false);
  // Starts at 1 to pass over the leading slash: for "/a/b" it makes "/a" at position 2 and "/a/b"
  // at position 4, the end.
  for (size_t pos = 1; pos <= canonical.size(); ++pos) {
    if (pos == canonical.size() || canonical[pos] == '/') KAVRO_CHECK(one(canonical.substr(0, pos), true));
  }
  return ok_status();
}

}  // namespace

std::string base64_encode(std::string_view bytes) { return base64::encode(bytes); }

std::optional<std::string> base64_decode(std::string_view text) {
  // Base64 broken into lines is refused as a whole rather than joined up.
  if (text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  return base64::decode(text);
}

// Works on the text alone: "a", "/b", "c" give "/b/c", empty parts are skipped, and "." or ".."
// stay as written. The second pass reduces runs of slashes, including those inside a part.
std::string path_join(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) {
    if (p.empty()) continue;
    if (p[0] == '/') out = p;  // an absolute part starts over
    else if (out.empty() || out.back() == '/') out += p;
    else out += "/" + p;
  }
  std::string collapsed;
  for (char c : out)
    if (!(c == '/' && !collapsed.empty() && collapsed.back() == '/')) collapsed += c;
  return collapsed;
}

std::optional<std::string> path_basename(const std::string& path, const std::optional<std::string>& ext) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  // Trailing slashes are gone by now, except that "/" keeps its one; it yields an empty name and
  // so no result.
  size_t slash = p.rfind('/');
  std::string base = slash == std::string::npos ? p : p.substr(slash + 1);
  if (base.empty() || base == "." || base == "..") return std::nullopt;
  if (ext && !ext->empty()) {
    std::string e = (*ext)[0] == '.' ? *ext : "." + *ext;
    // The name must be longer than the extension, so ".txt" with "txt" stays ".txt", while "b.txt"
    // becomes "b".
    if (base.size() > e.size() && base.compare(base.size() - e.size(), e.size(), e) == 0)
      base.resize(base.size() - e.size());
  }
  return base;
}

// The scope is built from the member `dirs_`, since the parameter has been moved from; the class
// must therefore declare `dirs_` before `scope_`. An unknown folder variable in the configured
// scope makes this constructor throw. `window` and `dialogs` may be null.
ShellServices::ShellServices(const AppConfig& config, AppDirs dirs, WindowControl* window, DialogService* dialogs,
                             Executor background)
    : config_(config),
      dirs_(std::move(dirs)),
      scope_(config.permissions.fs, dirs_),
      window_(window),
      dialogs_(dialogs),
      background_(std::move(background)) {}

void ShellServices::handle(const std::string& window_label, const std::string& service, const std::string& command,
                           const json& args, ReplyFn reply, const std::optional<std::string>& duplicate) {
  const std::string name = service + "." + command;
  // The permission comes before any look at the arguments, so a caller without it gets the same
  // answer whatever it sent.
  if (!config_.permissions.permits(window_label, service, command)) {
    reply(fail("shell command not permitted: " + name));
    return;
  }
  // A parsed JSON object holds each key once, so a repeated field can be known here only through
  // `duplicate`.
  if (duplicate) {
    reply(fail("invalid args for shell command " + name + ": duplicate field `" + *duplicate + "`"));
    return;
  }
  try {
    // A service whose object is not set falls through to the "not available" answer at the end
    // instead of reaching its handler.
    if (service == "window" && window_) return window_call(command, args, reply);
    if (service == "dialog" && dialogs_) return dialog_call(command, args, reply);
    if (service == "fs") return fs_call(command, args, reply);
    if (service == "path") return path_call(command, args, reply);
    if ((service == "opener" || service == "shell") && opener_) return opener_call(service, command, args, reply);
    if (service == "updater" && updater_) return updater_call(command, reply);
    if (service == "clipboard" && command == "write_text" && window_) {
      window_->set_clipboard_text(text_arg(args, "text"));
      return reply(ok());
    }
    if (service == "deep_link" && command == "get_current")
      return reply(ok(start_urls_.empty() ? json(nullptr) : json(start_urls_)));
    reply(fail("shell command not available: " + name));
  } catch (const ArgError& e) {
    reply(fail("invalid args for shell command " + name + ": " + e.reason));
  }
}

void ShellServices::window_call(const std::string& command, const json& args, ReplyFn& reply) {
  // Answers here because it returns a value; the other commands, apart from close, share the empty
  // answer at the end.
  if (command == "is_fullscreen") return reply(ok(window_->is_fullscreen()));
  if (command == "set_fullscreen") window_->set_fullscreen(bool_arg(args, "fullscreen", std::nullopt));
  else if (command == "minimize") window_->minimize();
  else if (command == "toggle_maximize" || command == "internal_toggle_maximize") window_->toggle_maximize();
  else if (command == "start_dragging") window_->start_dragging();  // no button held: nothing to move
  else if (command == "close") {
    // Answer first: the page is gone once the window closes.
    reply(ok());
    window_->close();
    return;
  } else {
    return reply(fail("shell command not available: window." + command));
  }
  reply(ok());
}

void ShellServices::dialog_call(const std::string& command, const json& args, ReplyFn& reply) {
  if (command == "open") {
    OpenDialogOptions o;
    o.title = opt_text_arg(args, "title");
    o.default_path = opt_text_arg(args, "defaultPath");
    o.multiple = bool_arg(args, "multiple", false);
    o.directory = bool_arg(args, "directory", false);
    o.filters = filters_arg(args);
    // Copied because `o` is gone by the time the callback runs. The callback also keeps `this`, so
    // this object must outlive an open dialog.
    bool multiple = o.multiple, directory = o.directory;
    dialogs_->open(o, [this, reply, multiple, directory](std::optional<std::vector<std::string>> picked) {
      // A cancelled dialog is a success with null, not an error.
      if (!picked || picked->empty()) return reply(ok());
      // The scope is widened before the answer goes out, so the page can use the paths as soon as
      // it has them.
      for (const auto& p : *picked) directory ? scope_.allow_dir(p) : scope_.allow_file(p);
      // The shape follows the request, not the number of picks: one pick "/a" is sent as a list
      // with `multiple` and as a plain text without it.
      reply(ok(multiple ? json(*picked) : json(picked->front())));
    });
    return;
  }
  if (command == "save") {
    SaveDialogOptions o;
    o.title = opt_text_arg(args, "title");
    o.default_path = opt_text_arg(args, "defaultPath");
    o.filters = filters_arg(args);
    dialogs_->save(o, [this, reply](std::optional<std::string> picked) {
      if (!picked) return reply(ok());
      // The chosen file need not exist yet, as scope_canonical accepts a missing last part.
      scope_.allow_file(*picked);
      reply(ok(*picked));
    });
    return;
  }
  if (command == "message") {
    std::string text = text_arg(args, "message");
    auto title = opt_text_arg(args, "title");
    std::string kind = opt_text_arg(args, "kind").value_or("info");
    MessageKind k = kind == "warning" ? MessageKind::Warning : kind == "error" ? MessageKind::Error : MessageKind::Info;
    // An unknown kind was mapped to Info just above, but this throws before the message is shown.
    if (kind != "info" && kind != "warning" && kind != "error") throw ArgError{"`kind` must be info, warning or error"};
    dialogs_->message(title, text, k, [reply] { reply(ok()); });
    return;
  }
  reply(fail("shell command not available: dialog." + command));
}

void ShellServices::fs_call(const std::string& command, const json& args, ReplyFn& reply) {
  // Unknown commands are turned away before `path` is read. The end of this method relies on this
  // list too: whatever no branch has handled is taken as mkdir, so a new command needs both an
  // entry here and a branch of its own.
  if (command != "read_file" && command != "write_file" && command != "mkdir" && command != "remove" &&
      command != "exists")
    return reply(fail("shell command not available: fs." + command));
  std::string path = text_arg(args, "path");
  std::string canonical, why;
  // From here on `canonical` is used, not `path`, so the file touched is the one the scope judged.
  if (!scope_.check(path, &canonical, &why)) return reply(fail(why));

  if (command == "read_file") {
    background_([canonical, reply] {
      auto bytes = read_regular_file(canonical);
      reply(bytes.ok() ? ok(base64_encode(*bytes)) : fail(bytes.error().message()));
    });
    return;
  }
  if (command == "write_file") {
    // Decoded before the hand-over, so that bad data still throws where handle can catch it.
    auto data = base64_decode(text_arg(args, "data"));
    if (!data) throw ArgError{"`data` must be Base64 text"};
    background_([canonical, data = std::move(*data), reply] {
      auto done = fs_util::write_file_atomic(canonical, data);
      reply(done.ok() ? ok() : fail("Impossibile scrivere `" + canonical + "`: " + done.error().message()));
    });
    return;
  }
  if (command == "exists") {
    struct stat st;
    // Any lstat failure reads as false, not just a missing path.
    return reply(ok(lstat(canonical.c_str(), &st) == 0));
  }
  if (command == "remove") {
    // Files only: the scope holds the application's own data, never a tree to wipe.
    struct stat st;
    if (lstat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
      return reply(fail("Impossibile eliminare `" + canonical + "`: non è un file normale"));
    if (::unlink(canonical.c_str()) != 0) return reply(fail(os_failure("Impossibile eliminare", canonical, errno)));
    return reply(ok());
  }
  bool recursive = bool_arg(args, "recursive", false);
  auto done = make_dir(canonical, recursive);
  reply(done.ok() ? ok() : fail(done.error().message()));
}

void ShellServices::updater_call(const std::string& command, ReplyFn& reply) {
  if (command == "check") {
    // The reply is copied into the task, but `this` is a plain pointer: the object must live until
    // the task has finished.
    background_([this, reply] {
      auto found = updater_->check();
      reply(found ? ok(found->to_json()) : fail(found.error()));
    });
    return;
  }
  if (command == "download_and_install") {
    background_([this, reply] {
      // An empty text means success. Progress goes out as separate events and is dropped when
      // `emit_` is not set; the final answer comes either way.
      std::string why = updater_->download_and_install([this](const json& p) {
        if (emit_) emit_("updater://progress", p);
      });
      reply(why.empty() ? ok() : fail(why));
    });
    return;
  }
  reply(fail("shell command not available: updater." + command));
}

void ShellServices::path_call(const std::string& command, const json& args, ReplyFn& reply) {
  if (command == "resolve_directory") {
    std::string which = text_arg(args, "directory");
    // Six fixed names; "temp" has no counterpart among the variables of expand_scope_variable.
    const std::pair<const char*, const std::string*> known[] = {
        {"app_config", &dirs_.config}, {"app_data", &dirs_.data}, {"app_local_data", &dirs_.local_data},
        {"app_cache", &dirs_.cache},   {"app_log", &dirs_.log},   {"temp", &dirs_.temp},
    };
    for (const auto& [name, dir] : known)
      if (which == name) return reply(ok(*dir));
    throw ArgError{"unknown `directory`: " + which};
  }
  if (command == "join") return reply(ok(path_join(texts_arg(args, "paths"))));
  if (command == "basename") {
    std::string path = text_arg(args, "path");
    auto base = path_basename(path, opt_text_arg(args, "ext"));
    return reply(base ? ok(*base) : fail("Il percorso non ha un nome finale: " + path));
  }
  reply(fail("shell command not available: path." + command));
}

// The page's two ways to hand something to the system's default handler, both
// through the opener: "opener" (URLs within the opener scope, revealing a
// file in its folder) and "shell" open (addresses matching the shell-open
// pattern). Naming a program to open with is not offered.
void ShellServices::opener_call(const std::string& service, const std::string& command, const json& args,
                                ReplyFn& reply) {
  const std::string name = service + "." + command;
  // Checked ahead of the command, so `with` is refused for each of them; null counts as absent.
  if (optional_arg(args, "with")) throw ArgError{"opening with a named program is not supported"};
  // Stays empty on success; otherwise it holds the opener's error text, which the last line
  // prefixes with the call's name.
  std::optional<std::string> failed;
  if (service == "shell" && command == "open") {
    // The address arrives under `path` here, but under `url` in opener.open_url.
    std::string target = text_arg(args, "path");
    if (!shell_open_allowed(config_.shell_open_pattern, target))
      return reply(fail("shell.open: address not allowed: " + target));
    failed = opener_->open_url(target);
  } else if (service == "opener" && command == "open_url") {
    std::string url = text_arg(args, "url");
    if (!opener_url_allowed(config_.permissions.opener_urls, url)) return reply(fail("opener.open_url: address outside the opener scope: " + url));
    failed = opener_->open_url(url);
  } else if (service == "opener" && command == "reveal_item_in_dir") {
    // Judged by path_guard rather than by the file scope, and the path it returns is the one
    // revealed.
    auto checked = path_guard::validate_read_path(text_arg(args, "path"));
    if (!checked.ok()) return reply(fail(checked.error().message()));
    failed = opener_->reveal(*checked);
  } else {
    return reply(fail("shell command not available: " + name));
  }
  reply(failed ? fail(name + ": " + *failed) : ok());
}

}  // namespace kavro_desktop_lib::platform
