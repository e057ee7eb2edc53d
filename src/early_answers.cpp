/*
 * Runs a command ahead of its call and hands the answer to that call if name, arguments and file
 * still match. `start` lists an entry and runs the command; `take` unlists it, then replies at
 * once or leaves its reply for the run to deliver.
 */
#include "src/early_answers.h"

#include <algorithm>

namespace kavro_desktop_lib::commands {

std::optional<engine_pool::FileIdentity> EarlyAnswers::file_of(const nlohmann::json& args) {
  const auto path = args.find("path");
  if (path == args.end() || !path->is_string()) return std::nullopt;
  return engine_pool::identify(path->get<std::string>());
}

void EarlyAnswers::start(const Run& run, const std::string& name, nlohmann::json args) {
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  entry->file = file_of(args);
  // A file that cannot be identified now could never be matched later.
  if (!entry->file) return;
  // Copied, because the run below moves `args` away while `take` still needs them to compare.
  entry->args = args;
  {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
  }
  run(name, Payload::of(std::move(args)), [entry](Reply answer) {
    ReplyFn waiting;
    {
      std::lock_guard lock(entry->mutex);
      if (entry->waiting) waiting = std::move(entry->waiting);
      else entry->answer = std::move(answer);
    }
    // Outside the lock: the reply may run anything.
    if (waiting) waiting(std::move(answer));
  });
}

bool EarlyAnswers::take(const std::string& name, const Payload& payload, const ReplyFn& reply) {
  std::shared_ptr<Entry> entry;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const auto& e) { return e->name == name; });
    if (it == entries_.end()) return false;
    entry = *it;
    // Removed before the checks, so a mismatch also uses the entry up; on false `reply` is left
    // uncalled.
    entries_.erase(it);
  }
  // A dropped entry's answer, when it comes, goes nowhere.
  if (!payload.value || payload.duplicate || payload.too_deep || *payload.value != entry->args) return false;
  if (file_of(entry->args) != entry->file) return false;
  std::optional<Reply> ready;
  {
    // The lock `start`'s callback takes: whichever side comes second finds what the first left, so
    // one reply goes out.
    std::lock_guard lock(entry->mutex);
    if (entry->answer) ready = std::move(entry->answer);
    else entry->waiting = reply;
  }
  if (ready) reply(std::move(*ready));
  return true;
}

}  // namespace kavro_desktop_lib::commands
