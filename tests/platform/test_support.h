// Shared helpers of the platform tests: the scratch folder and recording
// app of the fixture header, and a child process read line by line.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/util/app_handle.h"
#include "src/util/fs_util.h"
#include "tests/pdf_fixtures.h"

namespace kavro_test {

namespace fs = std::filesystem;

}  // namespace kavro_test

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <optional>

namespace kavro_test {

// What a shell command line prints on its standard output.
inline std::string command_output(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
  }
  return out;
}

// A child process with its standard output read line by line.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::map<std::string, std::optional<std::string>>& env_changes,
        const std::string& cwd, bool with_stderr = false, bool with_stdin = false) {
    int fds[2], ins[2] = {-1, -1};
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    if (with_stdin && pipe2(ins, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      if (with_stdin) dup2(ins[0], STDIN_FILENO);
      if (with_stderr) dup2(fds[1], STDERR_FILENO);
      for (const auto& [k, v] : env_changes) v ? setenv(k.c_str(), v->c_str(), 1) : unsetenv(k.c_str());
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execv(args[0], args.data());
      _exit(127);
    }
    close(fds[1]);
    out_ = fds[0];
    if (with_stdin) {
      close(ins[0]);
      in_ = ins[1];
    }
  }

  // The child's standard input (with_stdin); closing it is `close_stdin`.
  bool write_stdin(const std::string& text) { return in_ >= 0 && ::write(in_, text.data(), text.size()) == static_cast<ssize_t>(text.size()); }
  void close_stdin() {
    if (in_ >= 0) close(in_);
    in_ = -1;
  }
  ~Child() {
    if (pid_ > 0 && !status_) {
      kill(pid_, SIGKILL);
      wait_exit(std::chrono::seconds(10));
    }
    if (out_ >= 0) close(out_);
    close_stdin();
  }

  // The next line that begins with `prefix` (others are kept in `seen`); none
  // when the child closes its output or the guard time runs out.
  std::optional<std::string> line_starting(const std::vector<std::string>& prefixes, std::chrono::seconds guard) {
    auto until = std::chrono::steady_clock::now() + guard;
    for (;;) {
      size_t nl;
      while ((nl = buffer_.find('\n')) != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        seen += line + "\n";
        for (const auto& p : prefixes)
          if (line.rfind(p, 0) == 0) return line;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }

  // Reads what the child has written so far into `seen`, without waiting, so
  // a long-running child never blocks on a full pipe.
  void drain() {
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (out_ < 0 || poll(&p, 1, 0) <= 0) break;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) break;
      buffer_.append(buf, static_cast<size_t>(n));
    }
    if (size_t nl = buffer_.rfind('\n'); nl != std::string::npos) {
      seen += buffer_.substr(0, nl + 1);
      buffer_.erase(0, nl + 1);
    }
  }

  // The exit code (or 128 + signal); none if it is still running after `guard`.
  std::optional<int> wait_exit(std::chrono::seconds guard) {
    auto until = std::chrono::steady_clock::now() + guard;
    while (!status_) {
      int st;
      pid_t r = waitpid(pid_, &st, WNOHANG);
      if (r == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      else if (std::chrono::steady_clock::now() > until) return std::nullopt;
      else usleep(5000);
    }
    return status_;
  }

  // Non-blocking: the exit code if the child has ended.
  std::optional<int> poll_exit() {
    if (!status_) {
      int st;
      if (waitpid(pid_, &st, WNOHANG) == pid_) status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    return status_;
  }

  pid_t pid() const { return pid_; }

  std::string seen;

 private:
  pid_t pid_ = -1;
  int out_ = -1, in_ = -1;
  std::string buffer_;
  std::optional<int> status_;
};

}  // namespace kavro_test
