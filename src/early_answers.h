// Answers worked out before they are asked. At launch the window knows the
// first calls its page will make for the file named on the command line (the
// document's information and its first page); running them while the window
// and its page load takes them off the way to the first page shown.
//
// Each early call is kept for the first call of its command: that call takes
// the answer (at once, or when it comes) when its arguments are exactly the
// early ones and the file they name is the same file, unchanged, as when the
// early call started. Any other first call drops the early answer and runs as
// usual, as do all later calls, so the page always gets what it would have
// got by asking itself.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/command_surface.h"
#include "src/engine_pool/page_text_cache.h"

namespace kavro_desktop_lib::commands {

class EarlyAnswers {
 public:
  // How a call runs when nobody has asked it yet: the dispatcher's own way.
  using Run = std::function<void(const std::string& name, Payload payload, ReplyFn reply)>;

  // Runs command `name` with `args` (whose "path" names the file read) now,
  // through `run`, and keeps its answer for the first call of `name`.
  void start(const Run& run, const std::string& name, nlohmann::json args);

  // The first call of a command started early: true when `reply` gets the
  // early answer (now, or from the thread that brings it); false when the
  // call is to run as usual. Every later call answers false.
  bool take(const std::string& name, const Payload& payload, const ReplyFn& reply);

 private:
  // Shared with the early call's reply, which may come after this object is gone.
  struct Entry {
    std::string name;
    nlohmann::json args;
    std::optional<engine_pool::FileIdentity> file;
    std::mutex mutex;  // the two below
    std::optional<Reply> answer;
    ReplyFn waiting;  // the call that took the answer before it came
  };
  static std::optional<engine_pool::FileIdentity> file_of(const nlohmann::json& args);

  std::mutex mutex_;  // entries_
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace kavro_desktop_lib::commands
