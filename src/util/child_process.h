// Finding helper programs and running them as child processes.
//
// Helper programs (the OCR process, the DOCX converter, Tesseract): finding
// them and running them as child processes.
//
// Lookup never looks in the current working folder (a program there would be
// whatever the user happened to start us next to) and takes only regular
// files the process may execute.
//
// Running: no shell between us and the program, each argument passed as it
// is, standard input from /dev/null, no other descriptor of ours inherited,
// both output streams drained while the program runs (so a chatty program
// never stalls on a full pipe), the process reaped on every path, and ended
// when it exceeds its time limit. A program ends with the application: the
// parent-death signal (SIGKILL) is set before exec.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "src/util/result.h"

namespace kavro_desktop_lib::inline util::child_process {

// The first candidate that is a regular, executable file.
std::optional<std::string> first_executable(const std::vector<std::string>& candidates);
// `name` in each absolute folder of $PATH, in order (empty and relative
// entries, which mean the working folder, are skipped).
std::optional<std::string> search_path(std::string_view name);
// A helper of ours: <resource folder>/<sub>/<name>, <executable folder>/<sub>/<name>,
// <executable folder>/<name>, then $PATH.
std::optional<std::string> find_helper(std::string_view sub, std::string_view name);

struct Options {
  std::vector<std::pair<std::string, std::string>> env_set;  // added to, or replacing in, the inherited environment
  std::optional<std::string> cwd;                             // inherited when absent
  std::chrono::milliseconds time_limit{std::chrono::minutes(10)};
  // Ended also when it writes nothing to standard output for this long (0: no such limit).
  std::chrono::milliseconds idle_limit{0};
  size_t max_capture = 16u << 20;  // bytes kept of each stream; the rest is read and dropped
  // The program's address-space limit in bytes (RLIMIT_AS; 0: none, and
  // none in sanitizer builds, whose shadow memory no limit allows).
  uint64_t address_space_limit = 0;
};

struct Outcome {
  int exit_code = -1;      // -1 when ended by a signal
  bool timed_out = false;  // ended by us after a time limit
  bool stopped = false;    // ended by us because the line handler asked
  int signal = 0;          // the signal that ended it, when one did
  std::string out;         // standard output (empty when lines were handed to a handler)
  std::string err;         // standard error
};

// The address-space limit of our helper programs (OCR, DOCX): 4 GiB, or
// half the machine's memory when that is less; KAVRO_HELPER_MEMORY_MB
// (megabytes) sets another.
uint64_t helper_memory_limit();

// Called with each line of standard output (without its LF) as it arrives;
// answering false ends the process.
using LineHandler = std::function<bool(std::string_view line)>;

// Runs `program` with `args` and waits for it. The error is the operating
// system's text when the program cannot be started.
Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options,
                    const LineHandler& on_line = nullptr);

}  // namespace kavro_desktop_lib::util::child_process
