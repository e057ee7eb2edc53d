// The pool of engine helper processes: the application's own executable
// started in engine mode, each binding PDFium once and answering one job at a
// time over a private socketpair. A helper that dies or overruns its time
// limit is killed and replaced on the next job; that job answers an error and
// the application keeps running.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/engine_pool/frame_channel.h"
#include "src/engine_pool/page_text_cache.h"
#include "src/result.h"

namespace kavro_desktop_lib::engine_pool {

// The argument that starts the executable in engine mode.
inline constexpr const char* kEngineModeArg = "--engine-helper";
// Accepted after kEngineModeArg by test pools only: enables the fault hooks.
inline constexpr const char* kTestFaultsArg = "--test-faults";

inline constexpr const char* kHelperCrashedText =
    "Il motore PDF si è interrotto durante l'elaborazione: riprova l'operazione";
inline constexpr const char* kHelperTimedOutText =
    "Il motore PDF ha superato il tempo massimo consentito per l'operazione";

struct Settings {
  unsigned helpers = 2;                          // 2..8
  uint64_t memory_limit_bytes = 4ull << 30;      // address space of each helper
  std::chrono::milliseconds job_time_limit{120000};
  uint64_t text_cache_bytes = 64ull << 20;       // the search page-text cache
  std::string executable;                        // the helper program
  bool test_faults = false;
};

// Defaults from the core count (2..8 helpers), then the settings
// KAVRO_ENGINE_HELPERS, KAVRO_ENGINE_MEMORY_MB, KAVRO_ENGINE_JOB_SECONDS and
// KAVRO_TEXT_CACHE_MB; the executable is this process's own.
Settings settings_from_environment();
unsigned helpers_for_cores(unsigned cores);

class Pool {
 public:
  explicit Pool(Settings settings);
  ~Pool();  // ends every helper
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs one job on a free helper (started when needed). A helper that dies
  // or overruns is ended and the job answers kHelperCrashedText or
  // kHelperTimedOutText.
  Result<Frame> run(const Frame& job);

  // Starts idle helpers now, up to `count` running in all, so that their
  // start-up overlaps the caller's own work. While this process has a single
  // thread they are forked copies of it (no exec, no loading of libraries);
  // otherwise they start as on demand.
  void start(unsigned count);

  const Settings& settings() const { return settings_; }
  // Page texts of searched files, for this application process.
  PageTextCache& text_cache() { return cache_; }
  // Jobs sent so far (tests).
  uint64_t jobs_run() const { return jobs_.load(); }
  // Process ids of the running helpers (tests).
  std::vector<pid_t> helper_pids() const;

 private:
  struct Helper {
    pid_t pid = -1;
    int fd = -1;
    bool busy = false;
  };
  Result<size_t> acquire();
  void release(size_t slot, bool healthy);
  static bool spawn(const Settings& settings, Helper& h, bool copy_of_this_process = false);
  static void end(Helper& h);

  Settings settings_;
  mutable std::mutex mutex_;
  std::condition_variable free_;
  std::vector<Helper> helpers_;
  PageTextCache cache_;
  std::atomic<uint64_t> jobs_{0};
};

// The process-wide pool the commands use; null until install() (then routed
// commands run in helpers) and in helpers themselves (in process).
Pool* shared();
void install(Settings settings);
void uninstall();

}  // namespace kavro_desktop_lib::engine_pool
