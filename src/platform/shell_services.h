// The shell services the page may call besides the commands: window control,
// dialogs, scoped file access, paths and the deep-link start URLs. Every call
// passes one permission check (the table of config/permissions.json for the
// calling window) before any service code runs; errors are texts.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/command_surface.h"
#include "src/opener.h"
#include "src/platform/app_config.h"
#include "src/platform/app_dirs.h"
#include "src/platform/shell_scope.h"

namespace kavro_desktop_lib::update {
class Updater;
}

namespace kavro_desktop_lib::platform {

// The window the page lives in (GTK in the product, a fake in tests).
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual bool is_fullscreen() = 0;
  virtual void set_fullscreen(bool on) = 0;
  virtual void minimize() = 0;
  virtual void toggle_maximize() = 0;
  virtual void close() = 0;
  // Move the window with the pointer; false when no button is held.
  virtual bool start_dragging() = 0;
  // Put text on the system clipboard. The web view refuses a page's clipboard
  // write that follows an awaited call (the user's click no longer counts).
  virtual void set_clipboard_text(const std::string& text) = 0;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::optional<std::string> title, default_path;
  bool multiple = false, directory = false;
  std::vector<FileFilter> filters;
};

struct SaveDialogOptions {
  std::optional<std::string> title, default_path;
  std::vector<FileFilter> filters;
};

enum class MessageKind { Info, Warning, Error };

// Dialogs answer through their callback on the thread that asked.
class DialogService {
 public:
  virtual ~DialogService() = default;
  virtual void open(const OpenDialogOptions& o, std::function<void(std::optional<std::vector<std::string>>)> done) = 0;
  virtual void save(const SaveDialogOptions& o, std::function<void(std::optional<std::string>)> done) = 0;
  virtual void message(const std::optional<std::string>& title, const std::string& text, MessageKind kind,
                       std::function<void()> done) = 0;
};

// Runs file work off the calling thread; the reply may then come from there.
using Executor = std::function<void(std::function<void()>)>;

class ShellServices {
 public:
  // `window` and `dialogs` may be null (the test bridge): those services then refuse.
  ShellServices(const AppConfig& config, AppDirs dirs, WindowControl* window, DialogService* dialogs,
                Executor background);

  // `duplicate`: a member the message gave twice inside `args`; the call is
  // then refused as an argument error, whatever the command.
  void handle(const std::string& window_label, const std::string& service, const std::string& command,
              const nlohmann::json& args, commands::ReplyFn reply,
              const std::optional<std::string>& duplicate = std::nullopt);

  void set_start_urls(std::vector<std::string> urls) { start_urls_ = std::move(urls); }
  // The opener behind the opener and shell-open services; none: they refuse.
  void set_opener(Opener* opener) { opener_ = opener; }
  // The updater service; without one it answers "not available". Progress
  // reaches the page through `emit` as the event "updater://progress".
  void set_updater(update::Updater* updater, std::function<void(const std::string&, const nlohmann::json&)> emit) {
    updater_ = updater;
    emit_ = std::move(emit);
  }
  FsScope& fs_scope() { return scope_; }
  const AppDirs& dirs() const { return dirs_; }

 private:
  void window_call(const std::string& command, const nlohmann::json& args, commands::ReplyFn& reply);
  void dialog_call(const std::string& command, const nlohmann::json& args, commands::ReplyFn& reply);
  void fs_call(const std::string& command, const nlohmann::json& args, commands::ReplyFn& reply);
  void path_call(const std::string& command, const nlohmann::json& args, commands::ReplyFn& reply);
  void opener_call(const std::string& service, const std::string& command, const nlohmann::json& args,
                   commands::ReplyFn& reply);
  void updater_call(const std::string& command, commands::ReplyFn& reply);

  const AppConfig& config_;
  AppDirs dirs_;
  FsScope scope_;
  WindowControl* window_;
  DialogService* dialogs_;
  Executor background_;
  Opener* opener_ = nullptr;
  std::vector<std::string> start_urls_;
  update::Updater* updater_ = nullptr;
  std::function<void(const std::string&, const nlohmann::json&)> emit_;
};

// Path helpers of the path service (exposed for tests).
std::string path_join(const std::vector<std::string>& parts);
std::optional<std::string> path_basename(const std::string& path, const std::optional<std::string>& ext);

// The fs service's data: src/base64, except that white space is refused.
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace kavro_desktop_lib::platform
