// The application around a command: events to the page, window focus.
//
// What a command may ask of the application around it: emitting events to
// the page and the few window services that commands use. The window, the
// command-line invoker and the test bridge each supply their own.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kavro_desktop_lib::inline util {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  // Send an event to the page. Failures are the emitter's to swallow.
  virtual void emit(const std::string& event, const nlohmann::json& payload) = 0;
  // Give window "main" the input focus; no window, nothing happens.
  virtual void focus_main_window() {}
};

// An application without a page: events go nowhere.
class NullAppHandle : public AppHandle {
 public:
  void emit(const std::string&, const nlohmann::json&) override {}
};

}  // namespace kavro_desktop_lib::util
