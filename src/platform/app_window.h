// Window "main": a frameless GTK window hosting the WebKitGTK web view that
// shows the embedded page from the page scheme. It carries the page's calls
// to the dispatcher and the shell services, delivers events to the page, and
// turns file drops into the shell's file-drop event.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/command_surface.h"
#include "src/platform/app_config.h"
#include "src/platform/app_dirs.h"
#include "src/platform/gtk_dialogs.h"
#include "src/platform/main_thread.h"
#include "src/platform/page_assets.h"
#include "src/platform/page_reply.h"
#include "src/platform/shell_services.h"
#include "src/util/app_handle.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace kavro_desktop_lib::platform {

// The AppHandle commands get: events reach the page once the window exists;
// before that, and after it closed, they are dropped.
class WindowEvents : public AppHandle {
 public:
  void emit(const std::string& event, const nlohmann::json& payload) override;
  void focus_main_window() override;
  void attach(class AppWindow* window);

 private:
  std::mutex mutex_;
  AppWindow* window_ = nullptr;
};

class AppWindow : public WindowControl {
 public:
  struct Options {
    const AppConfig* config = nullptr;
    AppDirs dirs;
    AssetLookup assets;
    commands::Dispatcher* dispatcher = nullptr;
    // Test hook: run the built-in round-trip script once the page has loaded.
    bool smoke_test = false;
    // Test hook: let a WebDriver session (WebKitWebDriver) drive this window's
    // web view. Only the test host sets it; the application never does.
    bool automation = false;
  };

  explicit AppWindow(Options options) : o_(std::move(options)) {}
  // The shell services the page's shell calls go to (they control this window).
  void set_shell(ShellServices* shell) { shell_ = shell; }

  // Create the window and its web view (GTK must be initialised). False with
  // the reason when the web view cannot be made.
  bool build(std::string* why);
  void load_page();
  void show();

  // Main thread only.
  void deliver_event(const std::string& name, const nlohmann::json& payload);
  void present();

  bool is_fullscreen() override { return fullscreen_; }
  void set_fullscreen(bool on) override;
  void minimize() override;
  void toggle_maximize() override;
  void close() override;
  bool start_dragging() override;
  void set_clipboard_text(const std::string& text) override;

  GtkWidget* widget() const { return window_; }

  // Internal callbacks (GTK signal trampolines).
  void on_message(void* value, void* reply);
  void on_window_state(unsigned state);
  bool on_button_press(void* event);
  void on_button_release() { button_held_ = false; }
  bool on_motion(void* event);
  void on_load_finished();
  void on_web_process_gone(const char* why);
  void on_drag_data(void* context, void* selection);
  void on_drag_drop(void* context);
  void on_destroyed();
  // The window manager asks to close: the page may first ask about unsaved work.
  bool on_delete_request();
  void on_close_answer(bool page_took_it);
  void serve_scheme_request(void* request);
  void on_automation_started(void* session);
  bool allow_navigation(const std::string& uri) const;

 private:
  void smoke_phase(int phase);
  int resize_edge(double x, double y) const;

  Options o_;
  ShellServices* shell_ = nullptr;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Where the answers to the page's messages get their context (page_reply.h).
  std::unique_ptr<ReplyContexts> reply_contexts_;
  bool fullscreen_ = false, maximized_ = false;
  bool button_held_ = false;
  unsigned press_button_ = 0;
  double press_x_root_ = 0, press_y_root_ = 0;
  unsigned press_time_ = 0;
  bool cursor_overridden_ = false;
  bool page_loaded_ = false;
  bool close_confirmed_ = false;
  void* drop_context_ = nullptr;
  std::vector<std::string> drop_paths_;
  bool drop_waiting_ = false;
};

// The paths of the file:// entries of a text/uri-list; others are skipped.
std::vector<std::string> paths_from_uri_list(const std::vector<std::string>& uris);

}  // namespace kavro_desktop_lib::platform
