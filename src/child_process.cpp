/*
 * Finds helper programs on disk and runs a program to its end under time limits. run spawns the
 * child with two pipes, polls both from a single thread, and either hands stdout to the caller
 * line by line or captures it up to a limit. Once both streams close, it waits for the exit
 * status. Exits that come after the spawn and leave the child running go through reap, which kills
 * first and then waits, so no zombie remains. The pipe ends belong to Fd objects and close on each
 * return.
 */
#include "src/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "src/resource_dir.h"

extern char** environ;

namespace kavro_desktop_lib::child_process {

namespace {

using Clock = std::chrono::steady_clock;

// stat follows symbolic links, so a link to a program counts. The regular-file test is needed
// because access with X_OK also succeeds on a searchable directory.
bool is_regular_executable(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Sole owner of one descriptor. Copying is deleted because two owners would close the same number
// twice, possibly hitting a descriptor opened in between.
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
  // Overwrites both descriptors without closing what they held, so it is called once on a fresh
  // Pipe. O_CLOEXEC keeps these ends out of the spawned program.
  bool open() {
    int p[2];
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
    // The '=' must follow the key directly: with PATH in `set`, "PATH=/bin" is dropped here but
    // "PATHX=1" stays.
    for (const auto& [key, value] : set)
      if (entry.size() > key.size() && entry.substr(0, key.size()) == key && entry[key.size()] == '=') replaced = true;
    if (!replaced) env.emplace_back(entry);
  }
  for (const auto& [key, value] : set) env.push_back(key + "=" + value);
  return env;
}

// Ends and reaps the child; answers its exit code (-1 for a signal).
int reap(pid_t pid, bool kill_first) {
  if (kill_first) ::kill(pid, SIGKILL);
  int status = 0;
  // A signal may interrupt the wait; giving up then would leave the child unreaped.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Appends up to the cap and drops the rest: with 8 bytes held, a cap of 10 and 5 new bytes, 2 are
// added.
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
    // Empty and relative entries are skipped, so a program is never picked up from the current
    // directory: "/usr/bin::bin:/bin" tries /usr/bin and /bin.
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      if (is_regular_executable(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// Tries sub/name under the resource directory, then sub/name and plain name beside the executable,
// and PATH last, so a bundled helper wins over an installed one.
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

Result<Outcome> run(const std::string& program, const std::vector<std::string>& args, const Options& options,
                    const LineHandler& on_line) {
  Pipe out, err;
  // The second pipe is not tried when the first fails, so errno still belongs to the failing call.
  if (!out.open() || !err.open()) return KavroError::from_errno(errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child applies these actions in the order added. The copies made by dup2 lack the
  // close-on-exec flag, so descriptors 1 and 2 survive into the program while the original pipe
  // ends close. The directory change also precedes the exec, so a relative program path is
  // resolved from the new directory.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err.write.fd, 2);
  if (options.cwd) posix_spawn_file_actions_addchdir_np(&actions, options.cwd->c_str());

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // envp holds pointers into these strings, so env_storage must stay unchanged and alive until the
  // spawn returns.
  std::vector<std::string> env_storage = child_environment(options.env_set);
  std::vector<char*> envp;
  for (auto& e : env_storage) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return KavroError::from_errno(rc);
  // The parent must drop its write ends, or the reads below would never see end of file after the
  // child exits.
  out.write.reset();
  err.write.reset();

  Outcome outcome;
  std::string pending_line;
  const auto started = Clock::now();
  auto last_output = started;
  bool out_open = true, err_open = true;
  char buf[1 << 16];

  // Hands over each complete line without its newline and keeps the unfinished tail: "a\nb\nc"
  // delivers "a" and "b" and leaves "c" for the next read or for at_end. Answers false as soon as
  // the callback wants to stop.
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
    // Whichever limit falls first applies. An idle limit of zero switches that test off, and
    // stderr output does not extend it because last_output moves on stdout alone.
    if (options.idle_limit.count() > 0) deadline = std::min(deadline, last_output + options.idle_limit);
    if (now >= deadline) {
      outcome.timed_out = true;
      outcome.exit_code = reap(pid, true);
      return outcome;
    }
    // The added millisecond rounds up, so 0.4 ms left waits 1 ms instead of spinning on zero.
    // Longer waits are cut to 60000 ms and the loop then recomputes the deadline.
    int wait_ms = static_cast<int>(
        std::min<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1, 60000));
    pollfd fds[2];
    int n = 0;
    if (out_open) fds[n++] = {out.read.fd, POLLIN, 0};
    if (err_open) fds[n++] = {err.read.fd, POLLIN, 0};
    int ready = ::poll(fds, static_cast<nfds_t>(n), wait_ms);
    if (ready < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      reap(pid, true);
      return KavroError::from_errno(e);
    }
    for (int i = 0; i < n; ++i) {
      // A hang-up is read as well: remaining data comes out first, then the zero that marks the
      // stream closed.
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      bool is_out = fds[i].fd == out.read.fd;
      if (got <= 0) {
        (is_out ? out_open : err_open) = false;
        // End of stdout delivers a last line that had no newline.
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
          // Reading goes on after the cap is reached, so the child does not block on a full pipe.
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
    // WNOHANG keeps the time limit in force here; a blocking wait could last as long as the child
    // does. The idle limit no longer applies.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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

}  // namespace kavro_desktop_lib::child_process
