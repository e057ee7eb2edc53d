// The inputs that have made an engine helper crash: a crash that comes back
// on the same input is no passing fault, and its answer says so instead of
// asking the user to try again.
//
// An input is the set of files a job names (by their identity: a file that
// changed since is a new input), or the job's own text and bytes when it
// names none.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <string>

#include "src/engine_pool/frame_channel.h"

namespace kavro_desktop_lib::engine_pool {

class CrashRecord {
 public:
  explicit CrashRecord(size_t max_inputs = 64) : max_(max_inputs) {}

  // Notes that `job` crashed a helper; true when its input had crashed one
  // before.
  bool crashed_again(const Frame& job);

  // The key of a job's input (tests).
  static std::string input_key(const Frame& job);

 private:
  std::mutex mutex_;
  size_t max_;
  std::deque<std::string> keys_;  // oldest first
};

}  // namespace kavro_desktop_lib::engine_pool
