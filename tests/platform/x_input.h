// A private X display (an Xvfb of its own) and real key and pointer events on
// it (XTest), for window tests whose input must reach their own windows only:
// the native dialogs of GTK cannot be driven through WebDriver. Include it
// after every other header: Xlib's macros (None, Bool, Status) would break them.
#pragma once

#include <unistd.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include "tests/platform/test_support.h"

namespace kavro_test {

class PrivateDisplay {
 public:
  explicit PrivateDisplay(const std::string& cwd) {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      why_not_ = "no Xvfb";
      return;
    }
    xvfb_.emplace(std::vector<std::string>{"/usr/bin/Xvfb", "-displayfd", "1", "-screen", "0", "1600x1000x24",
                                           "-nolisten", "tcp"},
                  std::map<std::string, std::optional<std::string>>{}, cwd);
    auto number = xvfb_->line_starting({""}, std::chrono::seconds(30));
    if (!number) {
      why_not_ = "Xvfb did not start: " + xvfb_->seen;
      return;
    }
    name_ = ":" + *number;
    // A window may go between listing it and asking about it: Xlib's default
    // handler would end the process for that.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
    display_ = XOpenDisplay(name_.c_str());
    int ev, err, major, minor;
    if (!display_) why_not_ = "the display " + name_ + " cannot be opened";
    else if (!XTestQueryExtension(display_, &ev, &err, &major, &minor)) why_not_ = "the X server has no XTest extension";
  }
  ~PrivateDisplay() {
    if (display_) XCloseDisplay(display_);
  }
  PrivateDisplay(const PrivateDisplay&) = delete;
  PrivateDisplay& operator=(const PrivateDisplay&) = delete;

  // Empty when the display can be used.
  const std::string& why_not() const { return why_not_; }
  const std::string& name() const { return name_; }
  Display* display() const { return display_; }

 private:
  std::optional<Child> xvfb_;
  std::string name_, why_not_;
  Display* display_ = nullptr;
};

// A shown top-level window of the display.
struct TopLevel {
  Window id = 0;
  std::string name;
  int x = 0, y = 0, width = 0, height = 0;
};

inline std::vector<TopLevel> top_levels(Display* d) {
  std::vector<TopLevel> out;
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return out;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes at;
    if (!XGetWindowAttributes(d, kids[i], &at) || at.map_state != IsViewable || at.override_redirect) continue;
    TopLevel t{kids[i], "", at.x, at.y, at.width, at.height};
    char* name = nullptr;
    if (XFetchName(d, kids[i], &name) && name) {
      t.name = name;
      XFree(name);
    }
    out.push_back(std::move(t));
  }
  if (kids) XFree(kids);
  return out;
}

// The first top-level that `match` accepts, waiting up to `timeout`.
inline std::optional<TopLevel> wait_for_top_level(Display* d, const std::function<bool(const TopLevel&)>& match,
                                                  std::chrono::milliseconds timeout) {
  for (auto until = std::chrono::steady_clock::now() + timeout;;) {
    for (const auto& t : top_levels(d))
      if (match(t)) return t;
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// The pointer's shape as the display shows it (XFixes): the page sets it
// from what it has applied (a drawing tool's crosshair), so a test sees the
// page take a key without reading the page. Empty when the server cannot say.
inline std::string pointer_shape(Display* d) {
  int ev, err;
  if (!XFixesQueryExtension(d, &ev, &err)) return {};
  XFixesCursorImage* c = XFixesGetCursorImage(d);
  if (!c) return {};
  std::string shape = std::to_string(c->width) + "x" + std::to_string(c->height) + "@" + std::to_string(c->xhot) + "," +
                      std::to_string(c->yhot) + ":";
  for (size_t i = 0; i < size_t(c->width) * c->height; ++i) shape += std::to_string(c->pixels[i] & 0xFFFFFFFF) + ",";
  XFree(c);
  return shape;
}

// Waits up to `timeout` until `accept` takes the pointer's shape; answers it.
inline std::optional<std::string> wait_for_pointer_shape(Display* d, const std::function<bool(const std::string&)>& accept,
                                                         std::chrono::milliseconds timeout) {
  for (auto until = std::chrono::steady_clock::now() + timeout;;) {
    std::string now = pointer_shape(d);
    if (!now.empty() && accept(now)) return now;
    if (std::chrono::steady_clock::now() > until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Keys and pointer as a user gives them, through XTest.
class Input {
 public:
  explicit Input(Display* d) : d_(d) {}
  void move(int x, int y) {
    XTestFakeMotionEvent(d_, -1, x, y, 0);
    flush();
  }
  void move_into(const TopLevel& t) { move(t.x + t.width / 2, t.y + t.height / 2); }
  void click() {
    XTestFakeButtonEvent(d_, 1, True, 0);
    XTestFakeButtonEvent(d_, 1, False, 0);
    flush();
  }
  void drag(int x0, int y0, int x1, int y1) {
    move(x0, y0);
    XTestFakeButtonEvent(d_, 1, True, 0);
    for (int i = 1; i <= 8; ++i) move(x0 + (x1 - x0) * i / 8, y0 + (y1 - y0) * i / 8);
    XTestFakeButtonEvent(d_, 1, False, 0);
    flush();
  }
  void key(KeySym s, KeySym modifier = NoSymbol) {
    KeyCode m = modifier == NoSymbol ? 0 : XKeysymToKeycode(d_, modifier);
    if (m) XTestFakeKeyEvent(d_, m, True, 0);
    KeyCode k = XKeysymToKeycode(d_, s);
    XTestFakeKeyEvent(d_, k, True, 0);
    XTestFakeKeyEvent(d_, k, False, 0);
    if (m) XTestFakeKeyEvent(d_, m, False, 0);
    flush();
  }
  // ASCII letters, digits, spaces and the characters of a path ("/", ".",
  // "-", "_"), sent in one burst as a fast typist would.
  void type(const std::string& text) {
    for (char c : text) {
      const bool shift = (c >= 'A' && c <= 'Z') || c == '_';
      KeySym s = c == '/' ? XK_slash : c == '.' ? XK_period : c == '-' ? XK_minus : c == '_' ? XK_underscore
               : c == ' ' ? XK_space : static_cast<KeySym>(shift ? c - 'A' + 'a' : c);
      KeyCode m = shift ? XKeysymToKeycode(d_, XK_Shift_L) : 0, k = XKeysymToKeycode(d_, s);
      if (m) XTestFakeKeyEvent(d_, m, True, 0);
      XTestFakeKeyEvent(d_, k, True, 0);
      XTestFakeKeyEvent(d_, k, False, 0);
      if (m) XTestFakeKeyEvent(d_, m, False, 0);
    }
    flush();
  }

 private:
  void flush() {
    XFlush(d_);
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
  }
  Display* d_;
};

// Answers the GTK save dialog titled `title` as a user does: after `hold`,
// types `path` over the proposed name and presses Enter; with `replace`, also
// answers the question whether to replace the file that is there (Enter on
// its "Replace"). Waits until the dialog is gone. False with the reason when
// a window does not come or stay.
inline bool answer_save_dialog(Display* d, Input& in, const std::string& title, const std::string& path,
                               std::chrono::milliseconds hold, bool replace, std::string* why) {
  using namespace std::chrono_literals;
  auto dialog = wait_for_top_level(d, [&](const TopLevel& t) { return t.name == title; }, 60s);
  if (!dialog) {
    *why = "no save dialog titled \"" + title + "\"";
    return false;
  }
  std::this_thread::sleep_for(hold);
  in.move_into(*dialog);
  in.key(XK_a, XK_Control_L);
  in.type(path);
  in.key(XK_Return);
  if (replace) {
    auto question = wait_for_top_level(
        d, [&](const TopLevel& t) { return t.id != dialog->id && t.name != title && t.name.rfind("Kavro", 0) != 0; },
        30s);
    if (!question) {
      *why = "no question whether to replace " + path;
      return false;
    }
    in.move_into(*question);
    in.key(XK_Return);
  }
  for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
       std::this_thread::sleep_for(50ms)) {
    bool open = false;
    for (const auto& t : top_levels(d)) open = open || t.id == dialog->id;
    if (!open) return true;
  }
  *why = "the save dialog stayed open";
  return false;
}

}  // namespace kavro_test
