#include "src/engine_pool/engine_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <future>
#include <thread>

#include "engine/address_sanitizer.h"
#include "src/engine_pool/engine_jobs.h"
#include "src/util/logging.h"

namespace kavro_desktop_lib::engine_pool {

namespace {

constexpr const char* kLogTarget = "kavro::engine";

std::mutex g_shared_mutex;
Pool* g_shared = nullptr;

std::optional<uint64_t> env_number(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  char* end = nullptr;
  unsigned long long n = std::strtoull(v, &end, 10);
  if (*end != '\0') return std::nullopt;
  return n;
}

std::string own_executable() {
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

}  // namespace

unsigned helpers_for_cores(unsigned cores) { return std::clamp(cores, 2u, 8u); }

uint64_t default_memory_budget() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 4ull << 30;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 2;
}

Settings settings_from_environment() {
  Settings s;
  s.helpers = helpers_for_cores(std::thread::hardware_concurrency());
  if (auto n = env_number("KAVRO_ENGINE_HELPERS")) s.helpers = static_cast<unsigned>(std::clamp<uint64_t>(*n, 2, 8));
  s.memory_budget_bytes = default_memory_budget();
  if (auto n = env_number("KAVRO_ENGINE_MEMORY_MB"); n && *n > 0 && *n < (1ull << 44)) s.memory_budget_bytes = *n << 20;
  s.helpers = static_cast<unsigned>(
      std::clamp<uint64_t>(s.memory_budget_bytes / kMinHelperMemoryBytes, 1, s.helpers));
  if (auto n = env_number("KAVRO_ENGINE_JOB_SECONDS"); n && *n > 0)
    s.job_time_limit = std::chrono::milliseconds(*n * 1000);
  if (auto n = env_number("KAVRO_TEXT_CACHE_MB")) s.text_cache_bytes = *n << 20;
  s.executable = own_executable();
  return s;
}

Pool::Pool(Settings settings) : settings_(std::move(settings)), cache_(settings_.text_cache_bytes) {
  settings_.helpers = std::clamp(settings_.helpers, 1u, 8u);
  helpers_.resize(settings_.helpers);
}

Pool::~Pool() {
  {
    std::lock_guard lock(launcher_mutex_);
    launcher_stop_ = true;
  }
  launcher_wake_.notify_all();
  if (launcher_.joinable()) launcher_.join();
  std::lock_guard lock(mutex_);
  // Every helper is told to end before any is waited for: they end together.
  for (auto& h : helpers_)
    if (h.pid > 0) ::kill(h.pid, SIGKILL);
  for (auto& h : helpers_) end(h);
}

std::vector<pid_t> Pool::helper_pids() const {
  std::lock_guard lock(mutex_);
  std::vector<pid_t> out;
  for (const auto& h : helpers_)
    if (h.pid > 0) out.push_back(h.pid);
  return out;
}

namespace {

// Threads of this process; fork without exec is sound only with one.
size_t thread_count() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

}  // namespace

bool Pool::on_launcher(const std::function<bool()>& start) {
  auto task = std::make_shared<std::packaged_task<bool()>>(start);
  auto started = task->get_future();
  {
    std::lock_guard lock(launcher_mutex_);
    if (!launcher_.joinable())
      launcher_ = std::thread([this] {
        std::unique_lock lock(launcher_mutex_);
        for (;;) {
          launcher_wake_.wait(lock, [this] { return launcher_stop_ || !launcher_queue_.empty(); });
          if (launcher_queue_.empty()) return;
          auto next = std::move(launcher_queue_.front());
          launcher_queue_.erase(launcher_queue_.begin());
          lock.unlock();
          next();
          lock.lock();
        }
      });
    launcher_queue_.push_back([task] { (*task)(); });
  }
  launcher_wake_.notify_one();
  return started.get();
}

void Pool::start(unsigned count) {
  std::lock_guard lock(mutex_);
  // A copy is forked by this thread, the only one: it lives as long as the
  // process does.
  const bool copies = thread_count() == 1;
  unsigned running = 0;
  for (const auto& h : helpers_) running += h.pid > 0 ? 1 : 0;
  std::vector<Helper*> forked;
  for (auto& h : helpers_) {
    if (running >= count) break;
    if (h.pid > 0 || h.busy) continue;
    // Copies are all forked before any is waited for, so they get ready
    // together; none is used before every one holds only its channel.
    if (!(copies ? fork_helper(settings_, h, true) : on_launcher([&] { return spawn(settings_, h); }))) break;
    if (copies) forked.push_back(&h);
    ++running;
  }
  for (Helper* h : forked)
    if (!wait_until_ready(h->fd)) end(*h);
}

bool Pool::spawn(const Settings& settings, Helper& h, bool copy_of_this_process) {
  if (!fork_helper(settings, h, copy_of_this_process)) return false;
  if (!wait_until_ready(h.fd)) {
    end(h);
    return false;
  }
  return true;
}

bool Pool::fork_helper(const Settings& settings, Helper& h, bool copy_of_this_process) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  const std::string exe = settings.executable;
  const std::string job_limit = kJobLimitArg + std::to_string(settings.helper_job_limit().count());
  const char* argv[] = {exe.c_str(), kEngineModeArg, job_limit.c_str(), settings.test_faults ? kTestFaultsArg : nullptr,
                        nullptr};
  const pid_t parent = ::getpid();
  const rlimit limit{settings.helper_memory_limit(), settings.helper_memory_limit()};
  const int log_fd = logging::stream_fd();
  rlimit files{};
  const int max_fd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                         ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 1 << 20))
                         : 1 << 16;
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(sv[0]);
    ::close(sv[1]);
    return false;
  }
  if (pid == 0) {
    // The helper ends with the application, and never starts when the
    // application ended before the signal was asked for.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    // The channel becomes fd 3. The helper logs on its stdout, which is the
    // application's log stream (kavro-invoke's own stdout is its answer).
    int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) ::dup2(null, 0);
    if (log_fd != 1) ::dup2(log_fd, 1);
    if (sv[1] == 3) {
      ::fcntl(3, F_SETFD, 0);
    } else if (::dup2(sv[1], 3) < 0) {
      ::_exit(127);
    }
    // A copy keeps every descriptor the parent had at fork, a sibling's
    // channel included: none but the standard three and the channel stay.
    if (::close_range(4, ~0u, 0) != 0)
      for (int fd = 4; fd < max_fd; ++fd) ::close(fd);
    // Tells the parent that only the channel is left (see wait_until_ready).
    const char ready = kReadyByte;
    if (::write(3, &ready, 1) != 1) ::_exit(127);
#ifndef KAVRO_ASAN
    ::setrlimit(RLIMIT_AS, &limit);
#else
    // Sanitizer builds only: ASan reserves terabytes of address space for
    // its shadow memory when the helper starts, which no limit allows.
    (void)limit;
#endif
    // A copy of a single-threaded process may run anything; it never returns
    // into the caller's code nor runs its exit handlers.
    // The copy is a helper: the pool it was copied with is not its own.
    if (copy_of_this_process) {
      g_shared = nullptr;
      ::_exit(serve_jobs(settings.test_faults, settings.helper_job_limit()));
    }
    ::execv(exe.c_str(), const_cast<char* const*>(argv));
    ::_exit(127);
  }
  ::close(sv[1]);
  h.pid = pid;
  h.fd = sv[0];
  return true;
}

bool Pool::wait_until_ready(int fd) {
  // Until the helper has closed what it inherited it may hold another
  // helper's channel; nobody sees it as started before then.
  pollfd p{fd, POLLIN, 0};
  int r;
  while ((r = ::poll(&p, 1, 10'000)) < 0 && errno == EINTR) {
  }
  char byte = 0;
  return r == 1 && ::read(fd, &byte, 1) == 1 && byte == kReadyByte;
}

Pool::Ended Pool::end(Helper& h) {
  if (h.fd >= 0) ::close(h.fd);
  rusage usage{};
  int status = 0;
  if (h.pid > 0) {
    // A helper that already died keeps the signal it died of.
    ::kill(h.pid, SIGKILL);
    while (::wait4(h.pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
  }
  h.fd = -1;
  h.pid = -1;
  return Ended{static_cast<uint64_t>(std::max<long>(usage.ru_maxrss, 0)) * 1024,
               WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL};
}

Result<size_t> Pool::acquire() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // A helper that ended while idle is replaced rather than failing a job.
    for (auto& h : helpers_)
      if (!h.busy && h.pid > 0 && ::waitpid(h.pid, nullptr, WNOHANG) == h.pid) {
        ::close(h.fd);
        h.pid = -1;
        h.fd = -1;
      }
    for (size_t i = 0; i < helpers_.size(); ++i)
      if (!helpers_[i].busy && helpers_[i].pid > 0) {
        helpers_[i].busy = true;
        return i;
      }
    for (size_t i = 0; i < helpers_.size(); ++i)
      if (!helpers_[i].busy) {
        helpers_[i].busy = true;
        Helper fresh;
        lock.unlock();
        int spawn_errno = 0;
        bool ok = on_launcher([&] {
          const bool started = spawn(settings_, fresh);
          spawn_errno = errno;
          return started;
        });
        lock.lock();
        if (!ok) {
          helpers_[i].busy = false;
          free_.notify_one();
          return KavroError::from_errno(spawn_errno ? spawn_errno : EAGAIN);
        }
        helpers_[i].pid = fresh.pid;
        helpers_[i].fd = fresh.fd;
        return i;
      }
    free_.wait(lock);
  }
}

Pool::Ended Pool::release(size_t slot, bool healthy) {
  Helper dead;
  {
    std::lock_guard lock(mutex_);
    if (!healthy) {
      dead = helpers_[slot];
      helpers_[slot].pid = -1;
      helpers_[slot].fd = -1;
    }
    helpers_[slot].busy = false;
  }
  Ended ended = healthy ? Ended{} : end(dead);
  free_.notify_one();
  return ended;
}

Result<Frame> Pool::run(const Frame& job) {
  jobs_.fetch_add(1);
  KAVRO_TRY(size_t slot, acquire());
  int fd;
  pid_t pid;
  {
    std::lock_guard lock(mutex_);
    fd = helpers_[slot].fd;
    pid = helpers_[slot].pid;
  }
  Frame answer;
  ReadStatus status = ReadStatus::Broken;
  if (write_frame(fd, job)) status = read_frame(fd, answer, std::chrono::steady_clock::now() + settings_.job_time_limit);
  if (status == ReadStatus::Ok) {
    release(slot, true);
    return answer;
  }
  const auto [peak, faulted] = release(slot, false);
  if (status == ReadStatus::TimedOut) {
    logging::warn(kLogTarget, "engine helper {} over its time limit: ended", pid);
    return KavroError::pdf(kHelperTimedOutText);
  }
  // PDFium ends the process when an allocation fails: a helper that ended
  // holding a large part of its share ran into its memory limit.
  if (peak >= settings_.helper_memory_limit() / 4) {
    logging::warn(kLogTarget, "engine helper {} ended at its memory limit ({} MB held)", pid, peak >> 20);
    return KavroError::pdf(kHelperOutOfMemoryText);
  }
  logging::warn(kLogTarget, "engine helper {} ended during a job", pid);
  // A fault that comes back on the same input lies in the input.
  return KavroError::pdf(faulted && crashes_.crashed_again(job) ? kHelperCrashedAgainText : kHelperCrashedText);
}


Pool* shared() {
  std::lock_guard lock(g_shared_mutex);
  return g_shared;
}

void install(Settings settings) {
  std::lock_guard lock(g_shared_mutex);
  if (!g_shared) g_shared = new Pool(std::move(settings));
}

void uninstall() {
  Pool* p;
  {
    std::lock_guard lock(g_shared_mutex);
    p = g_shared;
    g_shared = nullptr;
  }
  delete p;
}

}  // namespace kavro_desktop_lib::engine_pool
