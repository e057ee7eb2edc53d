// The pool of engine helper processes: the application's own executable
// started in engine mode, each binding PDFium once and answering one job at a
// time over a private socketpair. A helper that dies or overruns its time
// limit is killed and replaced on the next job; that job answers an error and
// the application keeps running.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "src/engine_pool/crash_record.h"
#include "src/engine_pool/frame_channel.h"
#include "src/engine_pool/page_text_cache.h"
#include "src/util/result.h"

namespace kavro_desktop_lib::engine_pool {

// The argument that starts the executable in engine mode.
inline constexpr const char* kEngineModeArg = "--engine-helper";
// Written once by a new helper on its channel, before any framed message.
inline constexpr char kReadyByte = 'R';
// Accepted after kEngineModeArg by test pools only: enables the fault hooks.
inline constexpr const char* kTestFaultsArg = "--test-faults";
// With kTestFaultsArg, a job whose bytes begin so ends its helper.
inline constexpr std::string_view kTestCrashBytes = "KAVRO-TEST-CRASH";
// After kEngineModeArg: "--job-limit-ms=N", the helper's own job time limit.
inline constexpr const char* kJobLimitArg = "--job-limit-ms=";
// A helper ends itself this long after its pool's job time limit: the pool
// ends a job first and answers kHelperTimedOutText, but a helper whose
// parent no longer does so never runs on.
inline constexpr std::chrono::milliseconds kHelperLimitGrace{1000};

inline constexpr const char* kHelperCrashedText =
    "Il motore PDF si è interrotto durante l'elaborazione: riprova l'operazione";
// The same crash on an input that crashed a helper before (CrashRecord):
// trying again would end the same way.
inline constexpr const char* kHelperCrashedAgainText =
    "Il motore PDF si è interrotto di nuovo su questo file: il file contiene una parte che il motore non riesce a leggere";
inline constexpr const char* kHelperTimedOutText =
    "Il motore PDF ha superato il tempo massimo consentito per l'operazione";
inline constexpr const char* kHelperOutOfMemoryText =
    "Il motore PDF ha superato la memoria consentita per l'operazione: il documento richiede troppa memoria";

struct Settings {
  unsigned helpers = 2;                          // 2..8
  // The whole pool's memory, split evenly across its helpers: each runs
  // under an address-space limit of its share, so together they never pass it.
  uint64_t memory_budget_bytes = 8ull << 30;
  std::chrono::milliseconds job_time_limit{120000};
  uint64_t text_cache_bytes = 64ull << 20;       // the search page-text cache
  std::string executable;                        // the helper program
  bool test_faults = false;

  uint64_t helper_memory_limit() const { return memory_budget_bytes / std::max(helpers, 1u); }
  std::chrono::milliseconds helper_job_limit() const { return job_time_limit + kHelperLimitGrace; }
};

// A helper needs this much address space for its libraries and one large
// page; a small budget runs fewer helpers rather than starving each.
inline constexpr uint64_t kMinHelperMemoryBytes = 768ull << 20;

// Defaults: helpers from the core count (2..8), a budget of half the
// machine's memory; then the settings KAVRO_ENGINE_HELPERS,
// KAVRO_ENGINE_MEMORY_MB (the pool's budget), KAVRO_ENGINE_JOB_SECONDS and
// KAVRO_TEXT_CACHE_MB. The helpers are then as many as the budget affords
// at kMinHelperMemoryBytes each (at least one). The executable is this
// process's own.
Settings settings_from_environment();
unsigned helpers_for_cores(unsigned cores);
// Half the machine's physical memory.
uint64_t default_memory_budget();

class Pool {
 public:
  explicit Pool(Settings settings);
  ~Pool();  // ends every helper
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  // Runs one job on a free helper (started when needed). A helper that dies
  // or overruns is ended and the job answers kHelperCrashedText (or
  // kHelperCrashedAgainText when its input crashed a helper before),
  // kHelperOutOfMemoryText (it died having used most of its share) or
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
  // Runs `start` on the pool's launcher thread. A helper gets the parent-death
  // signal when the thread that forked it ends, not the process: helpers
  // started on demand are all forked by this one thread, which lives as
  // long as the pool, never by a worker thread that may end first.
  bool on_launcher(const std::function<bool()>& start);
  Result<size_t> acquire();
  // How an ended helper went: the most memory it held (bytes), and whether
  // it ended by itself through a fault (a signal other than SIGKILL, which
  // only others send), not by being killed.
  struct Ended {
    uint64_t peak = 0;
    bool faulted = false;
  };
  // A helper that is not healthy is ended.
  Ended release(size_t slot, bool healthy);
  // Forks a helper and waits until it is ready; false (and nothing left
  // running) when it cannot start.
  static bool spawn(const Settings& settings, Helper& h, bool copy_of_this_process = false);
  // The fork alone: the helper is not to be used before wait_until_ready.
  static bool fork_helper(const Settings& settings, Helper& h, bool copy_of_this_process);
  // Waits for the one byte a new helper writes once it holds only its channel.
  static bool wait_until_ready(int fd);
  static Ended end(Helper& h);

  Settings settings_;
  mutable std::mutex mutex_;
  std::condition_variable free_;
  std::vector<Helper> helpers_;
  PageTextCache cache_;
  CrashRecord crashes_;
  std::atomic<uint64_t> jobs_{0};
  std::mutex launcher_mutex_;
  std::condition_variable launcher_wake_;
  std::vector<std::function<void()>> launcher_queue_;
  bool launcher_stop_ = false;
  std::thread launcher_;
};

// The process-wide pool the commands use; null until install() (then routed
// commands run in helpers) and in helpers themselves (in process).
Pool* shared();
void install(Settings settings);
void uninstall();

}  // namespace kavro_desktop_lib::engine_pool
