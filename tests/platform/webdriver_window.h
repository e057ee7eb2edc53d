// The application's window driven through the W3C WebDriver protocol:
// Debian's WebKitWebDriver starts the test host (build/kavro-webkit-host, the
// shipped window with automation allowed) on the current display, and scripts
// and input actions run in the real page. Shared by the window tests and the
// window benchmark; header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "tests/platform/test_support.h"

namespace kavro_test {

inline constexpr const char* kWebDriverBinary = "/usr/bin/WebKitWebDriver";

// Why the window cannot be driven here, or empty when it can.
inline std::string missing_webdriver() {
  if (!std::getenv("DISPLAY")) return "no display (run under xvfb-run)";
  if (access(kWebDriverBinary, X_OK) != 0) return std::string(kWebDriverBinary) + " is not installed (webkit2gtk-driver)";
  return {};
}

struct ProcessEntry {
  pid_t pid;
  std::vector<std::string> argv;
};

// The running (not yet reaped, not zombie) children of `parent`, with their arguments.
inline std::vector<ProcessEntry> children_of(pid_t parent) {
  std::vector<ProcessEntry> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // pid (comm) state ppid ...: comm may hold spaces, so read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2 || ppid != parent || state == 'Z') continue;
    std::ifstream cmd(e.path() / "cmdline");
    std::string all((std::istreambuf_iterator<char>(cmd)), std::istreambuf_iterator<char>());
    ProcessEntry p{static_cast<pid_t>(std::stoi(name)), {}};
    for (size_t at = 0; at < all.size();) {
      size_t end = all.find('\0', at);
      if (end == std::string::npos) end = all.size();
      p.argv.push_back(all.substr(at, end - at));
      at = end + 1;
    }
    out.push_back(std::move(p));
  }
  return out;
}

class WebDriverWindow {
 public:
  using json = nlohmann::json;
  using Env = std::map<std::string, std::optional<std::string>>;

  // Starts the driver and, in it, the host with `args`; throws with the
  // reason when either does not come up.
  WebDriverWindow(const std::vector<std::string>& args, const Env& env, const std::string& cwd) {
    const int port = free_port();
    base_ = "http://127.0.0.1:" + std::to_string(port);
    driver_ = std::make_unique<Child>(std::vector<std::string>{kWebDriverBinary, "--port=" + std::to_string(port)}, env,
                                      cwd, true);
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);;) {
      if (request("GET", "/status", nullptr).first == 200) break;
      if (std::chrono::steady_clock::now() > until || driver_->poll_exit())
        throw std::runtime_error("WebKitWebDriver did not start: " + driver_->seen);
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    json caps = {{"capabilities",
                  {{"alwaysMatch", {{"webkitgtk:browserOptions", {{"binary", host_binary()}, {"args", args}}}}}}}};
    session_ = call("POST", "/session", caps)["sessionId"].get<std::string>();
  }

  ~WebDriverWindow() {
    if (!session_.empty()) {
      try {
        request("DELETE", "/session/" + session_, nullptr);
      } catch (...) {
      }
    }
    // The driver is ended by its id; the Child guard reaps it.
    if (driver_) driver_.reset();
  }

  WebDriverWindow(const WebDriverWindow&) = delete;
  WebDriverWindow& operator=(const WebDriverWindow&) = delete;

  // The window's process (the host the driver started), or -1.
  pid_t window_pid() const {
    for (const auto& p : children_of(driver_->pid()))
      if (!p.argv.empty() && p.argv[0] == host_binary()) return p.pid;
    return -1;
  }

  // KAVRO_WEBKIT_HOST names another host (a wrapper that runs it under a checker).
  static std::string host_binary() {
    const char* other = std::getenv("KAVRO_WEBKIT_HOST");
    return other && *other ? other : std::string(KAVRO_BUILD_DIR) + "/kavro-webkit-host";
  }

  // What the driver and the window have printed so far (read without waiting).
  const std::string& log() {
    driver_->drain();
    return driver_->seen;
  }

  // Runs a function body in the page and answers its value.
  json script(const std::string& body, const json& args = json::array()) {
    return call("POST", session_path("/execute/sync"), {{"script", body}, {"args", args}});
  }

  // Runs a body whose last argument is the callback that answers it (promises).
  json async_script(const std::string& body, const json& args = json::array()) {
    return call("POST", session_path("/execute/async"), {{"script", body}, {"args", args}});
  }

  // Polls a page expression until it is true; false when the time runs out.
  bool wait_for(const std::string& expression, std::chrono::milliseconds timeout) {
    for (auto until = std::chrono::steady_clock::now() + timeout;;) {
      try {
        if (script("return !!(" + expression + ")") == true) return true;
      } catch (const std::exception&) {
        // The page may be loading.
      }
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  // Input actions of the engine (real key and pointer events), then released.
  void actions(const json& sources) {
    call("POST", session_path("/actions"), {{"actions", sources}});
    call("DELETE", session_path("/actions"), nullptr);
  }
  // Typed one key after the other (ASCII text).
  void type(const std::string& text) {
    json list = json::array();
    for (char c : text) {
      list.push_back({{"type", "keyDown"}, {"value", std::string(1, c)}});
      list.push_back({{"type", "keyUp"}, {"value", std::string(1, c)}});
    }
    actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", list}}}));
  }
  // One chord: every key down in order, then up in reverse (WebDriver key
  // values: "\uE009" Control, "\uE00C" Escape, "\uE00F" PageDown, ...).
  void chord(const std::vector<std::string>& keys) {
    json list = json::array();
    for (const auto& k : keys) list.push_back({{"type", "keyDown"}, {"value", k}});
    for (auto k = keys.rbegin(); k != keys.rend(); ++k) list.push_back({{"type", "keyUp"}, {"value", *k}});
    actions(json::array({{{"type", "key"}, {"id", "keyboard"}, {"actions", list}}}));
  }
  // Clicks the `index`th element matching `selector` once its box has stood
  // still across two animation frames (a click aimed during a slide lands
  // beside the control); after 3 s it is clicked where it is. False when
  // there is no such element.
  bool click_still(const std::string& selector, int index = 0) {
    json centre = async_script(
        "const done = arguments[arguments.length - 1];"
        "const el = document.querySelectorAll(arguments[0])[arguments[1]];"
        "if (!el) { done(null); return; }"
        "const box = () => { const r = el.getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2, r.width, r.height]; };"
        "let last = box(), still = 0; const start = performance.now();"
        "const step = () => {"
        "  const now = box(); still = now.every((v, i) => v === last[i]) ? still + 1 : 0; last = now;"
        "  if (still >= 2 || performance.now() - start > 3000) done(now); else requestAnimationFrame(step);"
        "};"
        "requestAnimationFrame(step);",
        json::array({selector, index}));
    if (!centre.is_array()) return false;
    pointer_path({{static_cast<int>(centre[0].get<double>()), static_cast<int>(centre[1].get<double>())}});
    return true;
  }
  // The page's open dialog answers `window.__kavroOpenAnswer` from now on
  // (GTK's own dialog is not what these tests are about); every other
  // message goes through to the native side.
  void answer_open_dialog_from_page() {
    script(
        "const h = window.webkit.messageHandlers.kavro; const send = h.postMessage.bind(h);"
        "h.postMessage = (text) => { const m = JSON.parse(text); if (m.shell === 'dialog' && m.cmd === 'open') "
        "return Promise.resolve(JSON.stringify({ ok: true, value: window.__kavroOpenAnswer ?? null })); return send(text); };");
  }
  void set_open_answer(const json& chosen) { script("window.__kavroOpenAnswer = arguments[0]", json::array({chosen})); }
  // Opens `path` in a further tab with Ctrl+O; true once there are `tabs` tabs.
  // Needs answer_open_dialog_from_page().
  bool open_in_new_tab(const std::string& path, int tabs) {
    set_open_answer(path);
    chord({"\uE009", "o"});  // Ctrl+O
    return wait_for("document.querySelectorAll('[data-testid=tab]').length === " + std::to_string(tabs),
                    std::chrono::seconds(60));
  }
  // A press, moves and a release of the left button through `points` (viewport pixels).
  void pointer_path(const std::vector<std::pair<int, int>>& points) {
    json list = json::array();
    for (size_t i = 0; i < points.size(); ++i) {
      list.push_back({{"type", "pointerMove"}, {"duration", i ? 40 : 0}, {"x", points[i].first}, {"y", points[i].second},
                      {"origin", "viewport"}});
      if (i == 0) list.push_back({{"type", "pointerDown"}, {"button", 0}});
    }
    list.push_back({{"type", "pointerUp"}, {"button", 0}});
    actions(json::array(
        {{{"type", "pointer"}, {"id", "mouse"}, {"parameters", {{"pointerType", "mouse"}}}, {"actions", list}}}));
  }

 private:
  static int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = 0;
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
    if (fd >= 0) ::close(fd);
    if (!port) throw std::runtime_error("no free loopback port");
    return port;
  }

  std::string session_path(const std::string& tail) const { return "/session/" + session_ + tail; }

  // The answer's value; a WebDriver error throws with its message.
  json call(const std::string& method, const std::string& path, const json& body) {
    auto [status, text] = request(method, path, body.is_null() ? nullptr : &body);
    json reply = json::parse(text, nullptr, false);
    if (reply.is_discarded()) throw std::runtime_error("WebDriver " + method + " " + path + ": " + text);
    json value = reply.value("value", json());
    if (status != 200) {
      std::string why = value.is_object() ? value.value("error", "") + ": " + value.value("message", "") : text;
      throw std::runtime_error("WebDriver " + method + " " + path + ": " + why);
    }
    return value;
  }

  std::pair<long, std::string> request(const std::string& method, const std::string& path, const json* body) {
    std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw std::runtime_error("curl_easy_init failed");
    std::string url = base_ + path, out, payload = body ? body->dump() : std::string();
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 120L);
    if (body) {
      curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers);
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, payload.c_str());
      curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDSIZE, static_cast<long>(payload.size()));
    }
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* u) {
      static_cast<std::string*>(u)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &out);
    CURLcode rc = curl_easy_perform(curl.get());
    curl_slist_free_all(headers);
    long status = 0;
    if (rc == CURLE_OK) curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return {status, out};
  }

  std::string base_;
  std::unique_ptr<Child> driver_;
  std::string session_;
};

// The environment of a test window: private run, data, config, cache,
// temporary and home folders under `s` (made here, the run folder 0700), the
// resource folder, software rendering and a fixed theme.
template <class Scratch>
WebDriverWindow::Env private_window_env(const Scratch& s) {
  for (const char* d : {"run", "data", "config", "cache", "tmp", "home"}) std::filesystem::create_directories(s.path(d));
  chmod(s.path("run").c_str(), 0700);
  return {
      {"XDG_RUNTIME_DIR", s.path("run")},
      {"XDG_DATA_HOME", s.path("data")},
      {"XDG_CONFIG_HOME", s.path("config")},
      {"XDG_CACHE_HOME", s.path("cache")},
      {"TMPDIR", s.path("tmp")},
      {"HOME", s.path("home")},
      {"KAVRO_RESOURCE_DIR", std::string(KAVRO_SOURCE_DIR) + "/resources"},
      {"LIBGL_ALWAYS_SOFTWARE", "1"},
      {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
      {"WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1"},
      {"GTK_THEME", "Adwaita"},
  };
}

}  // namespace kavro_test
