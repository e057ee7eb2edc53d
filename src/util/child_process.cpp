/*
 * Locates helper programs and runs one to its end while draining its output. A run prepares
 * arguments, environment and three pipes, forks, and learns through the third pipe whether exec
 * failed. The parent then polls both output pipes until they close or a deadline passes, and last
 * waits for the exit within the same overall time limit. Standard output goes line by line to the
 * handler if there is one, otherwise into a capped buffer like standard error.
 */
#include "src/util/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>

#include "engine/address_sanitizer.h"

#include "src/util/resource_dir.h"

extern char** environ;

namespace kavro_desktop_lib::inline util::child_process {

namespace {

using Clock = std::chrono::steady_clock;

// stat follows links, so a link to a program counts. The regular-file test is needed because
// folders carry the execute bit too.
bool is_regular_executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Owns one descriptor, with -1 for none. reset lets the parent give up a pipe end before the scope
// ends, and may be called twice.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

struct Pipe {
  Fd read, write;
  bool open() {
    int p[2];
    // Close-on-exec is set in the same call, so a program started by another thread at that moment
    // cannot inherit an end and hold the pipe open.
    if (::pipe2(p, O_CLOEXEC) != 0) return false;
    read.fd = p[0];
    write.fd = p[1];
    return true;
  }
};

// The environment for the child: ours, with `set` added or replacing.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    // The "=" must follow the key directly: setting "HOME" replaces "HOME=/x" but leaves
    // "HOMEPAGE=y" alone.
    for (const auto& [key, value] : set)
      if (entry.size() > key.size() && entry.substr(0, key.size()) == key && entry[key.size()] == '=') replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : set) env.push_back(key + "=" + value);
  return env;
}

// Ends and reaps the child; answers its exit code (-1 for a signal).
int reap(pid_t pid, bool kill_first, int* signal = nullptr) {
  if (kill_first) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (signal && WIFSIGNALED(status)) *signal = WTERMSIG(status);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

#ifdef KAVRO_ASAN
// ASan reserves terabytes of address space for its shadow memory when a
// program starts, which no limit allows.
constexpr bool kKavroAsan = true;
#else
constexpr bool kKavroAsan = false;
#endif

// Stops storing at the cap but reports nothing, so the caller goes on reading and the program
// never blocks on a full pipe.
void keep(std::string& into, const char* data, size_t n, size_t cap) {
  if (into.size() < cap) into.append(data, std::min(n, cap - into.size()));
}

}  // namespace

std::optional<std::string> first_executable(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates)
    if (is_regular_executable(c)) return c;
  return std::nullopt;
}

std::optional<std::string> search_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest(path);
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (is_regular_executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

std::optional<std::string> find_helper(std::string_view sub, std::string_view name) {
  std::vector<std::string> candidates;
  const std::string tail = std::string(sub) + "/" + std::string(name);
  if (auto res = resource_dir()) candidates.push_back(*res + "/" + tail);
  if (auto exe = executable_dir()) {
    candidates.push_back(*exe + "/" + tail);
    candidates.push_back(*exe + "/" + std::string(name));
  }
  if (auto found = first_executable(candidates)) return found;
  return search_path(name);
}

uint64_t helper_memory_limit() {
  if (const char* v = std::getenv("KAVRO_HELPER_MEMORY_MB"); v && *v) {
    char* end = nullptr;
    unsigned long long mb = std::strtoull(v, &end, 10);
    // The upper bound keeps the shift within 64 bits: 2^40 megabytes would be 2^60 bytes. Zero, or
    // trailing text as in "512M", falls through to the computed limit.
    if (end && *end == '\0' && mb > 0 && mb < (1ull << 40)) return mb << 20;
  }
  uint64_t limit = 4ull << 30;
  long pages = ::sysconf(_SC_PHYS_PAGES), page_size = ::sysconf(_SC_PAGESIZE);
  if (pages > 0 && page_size > 0) limit = std::min<uint64_t>(limit, uint64_t(pages) * uint64_t(page_size) / 2);
  // The floor wins on small machines: 768 MiB of memory halves to 384 MiB and is raised to 512.
  return std::max<uint64_t>(limit, 512ull << 20);
}

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options,
                    const LineHandler& on_line) {
  Pipe out, err;
  if (!out.open() || !err.open()) return KavroError::from_errno(errno);

  // The pointers lead into the caller's strings and env_storage, which must stay unchanged until
  // the fork has copied them. Both arrays end with the null pointer execve looks for.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_storage = child_environment(options.env_set);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  // The child tells why it could not start through this pipe, which its
  // exec closes.
  Pipe started_pipe;
  if (!started_pipe.open()) return KavroError::from_errno(errno);
  // Everything the child needs is prepared before fork: after it only
  // async-signal-safe calls are allowed.
  const pid_t parent = ::getpid();
  const char* cwd = options.cwd ? options.cwd->c_str() : nullptr;
  const rlimit memory{options.address_space_limit, options.address_space_limit};
  const bool limit_memory = options.address_space_limit > 0 && !kKavroAsan;
  const int out_fd = out.write.fd, err_fd = err.write.fd, report_fd = started_pipe.write.fd;
  pid_t pid = ::fork();
  if (pid < 0) return KavroError::from_errno(errno);
  if (pid == 0) {
    // Sends errno to the parent and leaves with _exit, since exit would run the parent's exit
    // handlers and flush copies of its buffers.
    auto give_up = [&](int e) {
      ssize_t ignored = ::write(report_fd, &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    };
    // The program ends with the application: the signal is armed before
    // exec, and a parent already gone by now is caught by the check after.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(errno);
    if (::getppid() != parent) ::_exit(127);
    int null = ::open("/dev/null", O_RDONLY);
    if (null < 0) give_up(errno);
    // dup2 copies do not carry close-on-exec, so streams 0 to 2 survive the exec. The call below
    // only marks the other descriptors, which keeps the report pipe usable for later failures.
    if (::dup2(null, 0) < 0 || ::dup2(out_fd, 1) < 0 || ::dup2(err_fd, 2) < 0) give_up(errno);
    // Nothing of ours but the three streams reaches the program.
    ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
    if (cwd && ::chdir(cwd) != 0) give_up(errno);
    if (limit_memory && ::setrlimit(RLIMIT_AS, &memory) != 0) give_up(errno);
    ::execve(program.c_str(), argv.data(), envp.data());
    give_up(errno);
  }
  // The parent's own write end has to go first, or the read below would never see the end of the
  // pipe after a successful exec.
  started_pipe.write.reset();
  {
    int child_errno = 0;
    ssize_t got;
    while ((got = ::read(started_pipe.read.fd, &child_errno, sizeof child_errno)) < 0 && errno == EINTR) {
    }
    // A whole int is the child's errno. Zero bytes mean the pipe closed without a report, as a
    // successful exec does.
    if (got == sizeof child_errno) {
      reap(pid, false);
      return KavroError::from_errno(child_errno);
    }
  }
  // While the parent held these ends, the output pipes would never report their end and the loop
  // below would run into the time limit.
  out.write.reset();
  err.write.reset();

  Outcome outcome;
  std::string pending_line;
  const auto started = Clock::now();
  auto last_output = started;
  bool out_open = true, err_open = true;
  char buf[1 << 16];

  // Hands over each complete line and keeps the rest: "a\nb" delivers "a" and holds "b" until more
  // arrives or the stream ends. Answers false as soon as the handler does, and the caller then
  // ends the program.
  auto deliver_lines = [&](bool at_end) -> bool {
    size_t start = 0;
    for (size_t nl; (nl = pending_line.find('\n', start)) != std::string::npos; start = nl + 1) {
      if (!on_line(std::string_view(pending_line).substr(start, nl - start))) return false;
    }
    pending_line.erase(0, start);
    if (pending_line.size() > options.max_capture) pending_line.clear();  // an endless line is no protocol line
    if (at_end && !pending_line.empty()) {
      bool go_on = on_line(pending_line);
      pending_line.clear();
      return go_on;
    }
    return true;
  };

  while (out_open || err_open) {
    auto now = Clock::now();
    auto deadline = started + options.time_limit;
    // The earlier deadline counts. Only standard output moves last_output, so a program writing
    // just to standard error still meets the idle limit.
    if (options.idle_limit.count() > 0) deadline = std::min(deadline, last_output + options.idle_limit);
    if (now >= deadline) {
      outcome.timed_out = true;
      outcome.exit_code = reap(pid, true);
      return outcome;
    }
    // The added millisecond rounds up, since 0.4 ms left would otherwise become 0 and make poll
    // spin. The cap of a minute keeps the value within an int; the loop simply computes the
    // deadline again.
    int wait_ms = static_cast<int>(
        std::min<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 60000));
    pollfd fds[2];
    int n = 0;
    if (out_open) fds[n++] = {out.read.fd, POLLIN, 0};
    if (err_open) fds[n++] = {err.read.fd, POLLIN, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      // Saved first because the calls in reap may change errno.
      int e = errno;
      reap(pid, true);
      return KavroError::from_errno(e);
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up without data must be read too: the read then answers 0 and marks the stream
      // closed, where skipping it would make poll return at once forever.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool is_out = fds[i].fd == out.read.fd;
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
        // At the end of standard output a last line without LF is still delivered, and the handler
        // may still stop the program.
        if (is_out && on_line && !deliver_lines(true)) {
          outcome.stopped = true;
          outcome.exit_code = reap(pid, true);
          return outcome;
        }
        continue;
      }
      size_t len = static_cast<size_t>(got);
      if (is_out) {
        last_output = Clock::now();
        if (on_line) {
          pending_line.append(buf, len);
          if (!deliver_lines(false)) {
            outcome.stopped = true;
            outcome.exit_code = reap(pid, true);
            return outcome;
          }
        } else {
          keep(outcome.out, buf, len, options.max_capture);
        }
      } else {
        keep(outcome.err, buf, len, options.max_capture);
      }
    }
  }

  // Both streams closed: the program has ended, or closed them and lives on;
  // wait for it within what is left of the time limit.
  while (true) {
    int status = 0;
    // Polled without blocking so that the time limit is still checked. The idle limit no longer
    // applies here.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
      return outcome;
    }
    if (done < 0 && errno != EINTR) return KavroError::from_errno(errno);
    if (Clock::now() >= started + options.time_limit) {
      outcome.timed_out = true;
      outcome.exit_code = reap(pid, true);
      return outcome;
    }
    ::usleep(2000);
  }
}

}  // namespace kavro_desktop_lib::util::child_process
