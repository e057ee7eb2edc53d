// The benchmarks' like-for-like harness: both sides of a row run as whole
// processes (ours through kavro-invoke, the shipped path), alternated, at
// least five runs each, and the medians are compared. Each run gives wall
// time, CPU time (user + sys of the process and of every process it waited
// for: the engine helpers are included) and peak memory (the largest
// resident set of any one process of the run). A row checks that both sides
// wrote the same thing before it prints its ratios against the targets, and
// what the peer was given (its command line).
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

struct Run {
  double wall = 0, cpu = 0;
  long peak_kib = 0;
  int exit_code = -1;
  std::string out;  // stdout
};

// Runs argv (PATH searched) with `env` added, stdout captured, stderr
// dropped.
inline Run run_process(const std::vector<std::string>& argv, const std::vector<std::string>& env = {}) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
    ::dup2(pipe_fds[1], 1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 2);
    ::close(pipe_fds[0]);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Run r;
  char buf[65536];
  for (ssize_t n; (n = ::read(pipe_fds[0], buf, sizeof buf)) > 0;) r.out.append(buf, static_cast<size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  r.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  r.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
  r.peak_kib = ru.ru_maxrss;
  r.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// A row's side: the command line, what to do before each run (remove the
// previous run's outputs), and the exit codes of a run that did its work
// (grep's kind answers 1 for "nothing found").
struct Side {
  std::string label;
  std::vector<std::string> argv;
  std::function<void()> before = [] {};
  std::vector<std::string> env = {};
  std::vector<int> ok_exits = {0};
};

struct Row {
  std::string name;
  Side ours, theirs;
  double target = 1.0;      // peer wall time / our wall time, at least
  double cpu_target = 0;    // peer CPU time / our CPU time, at least (0: none)
  int runs = 5;
  // After the last run of both: "" when the outputs match, else why not.
  std::function<std::string()> check = [] { return std::string(); };
};

inline std::string load_average() {
  std::ifstream f("/proc/loadavg");
  std::string a, b, c;
  f >> a >> b >> c;
  return a + " " + b + " " + c;
}

inline double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Medians {
  double wall = 0, cpu = 0;
  long peak_kib = 0;
  bool failed = false;
};

inline void print_header() {
  std::printf("cores: %u\n", std::thread::hardware_concurrency());
  std::printf("%-44s %-14s %9s %9s %8s | %9s %9s %8s | %6s %6s | %6s %6s | %-8s %-9s %s\n", "row", "peer", "wall ms",
              "cpu ms", "peak MB", "wall ms", "cpu ms", "peak MB", "wall", "target", "cpu", "target", "", "outputs",
              "load before/after");
  std::printf("%-44s %-14s %28s | %28s | %13s | %13s |\n", "", "", "(ours)", "(peer)", "(peer / ours)",
              "(peer / ours)");
}

inline std::string command_line(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Runs the row and prints one line; answers whether the target was met.
inline bool run_row(const Row& row) {
  const std::string load_before = load_average();
  std::vector<double> ow, oc, tw, tc;
  long op = 0, tp = 0;
  bool failed = false;
  std::string failure;
  for (int i = 0; i < std::max(row.runs, 5); ++i) {
    // Alternated: every other run the peer goes first.
    for (int k = 0; k < 2; ++k) {
      const bool ours_now = (i % 2 == 0) == (k == 0);
      const Side& side = ours_now ? row.ours : row.theirs;
      side.before();
      Run r = run_process(side.argv, side.env);
      if (std::find(side.ok_exits.begin(), side.ok_exits.end(), r.exit_code) == side.ok_exits.end()) {
        failed = true;
        if (failure.empty()) failure = side.label + " exit " + std::to_string(r.exit_code) + " " + r.out.substr(0, 200);
      }
      (ours_now ? ow : tw).push_back(r.wall * 1e3);
      (ours_now ? oc : tc).push_back(r.cpu * 1e3);
      (ours_now ? op : tp) = std::max(ours_now ? op : tp, r.peak_kib);
    }
  }
  const std::string mismatch = failed ? failure : row.check();
  const double ratio = median(tw) / std::max(median(ow), 1e-9);
  const double cpu_ratio = median(tc) / std::max(median(oc), 1e-9);
  const bool met = !failed && mismatch.empty() && ratio >= row.target && cpu_ratio >= row.cpu_target;
  const std::string cpu_target = row.cpu_target > 0 ? std::to_string(row.cpu_target).substr(0, 4) : "-";
  std::printf("%-44s %-14s %9.1f %9.1f %8.1f | %9.1f %9.1f %8.1f | %6.2f %6.2f | %6.2f %6s | %-8s %-9s %s / %s\n",
              row.name.c_str(), row.theirs.label.c_str(), median(ow), median(oc), op / 1024.0, median(tw), median(tc),
              tp / 1024.0, ratio, row.target, cpu_ratio, cpu_target.c_str(), met ? "met" : "NOT met",
              mismatch.empty() ? "equal" : "DIFFER", load_before.c_str(), load_average().c_str());
  std::printf("    peer given: %s\n", command_line(row.theirs.argv).c_str());
  if (!mismatch.empty()) std::printf("    outputs: %s\n", mismatch.c_str());
  std::fflush(stdout);
  return met;
}

}  // namespace bench
