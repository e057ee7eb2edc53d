#include "src/util/helper_program.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kavro_desktop_lib::inline util::helper_program {

namespace {

// Made beforehand, so the handler writes it without allocating.
std::string g_error_line;
pid_t g_parent = 0;

// The partial output's name where a signal handler may read it: written
// with the flag down, read only while it is up.
char g_partial_file[PATH_MAX + 1];
std::atomic<bool> g_has_partial_file{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void remove_partial_file() {
  if (g_has_partial_file.load()) ::unlink(g_partial_file);
}

// Between expect_partial_output and the name's arrival a stop waits here,
// so that it cannot end the program with a file nobody knows to remove.
std::atomic<bool> g_expecting_partial_file{false};
std::atomic<int> g_pending_stop{0};
static_assert(std::atomic<int>::is_always_lock_free);

// A stop asked for (the application's kill of a job, a user's Ctrl+C):
// the partial output goes, then the signal ends the program as it would
// have.
void on_stop(int sig) {
  if (g_expecting_partial_file.load() && !g_has_partial_file.load()) {
    g_pending_stop.store(sig);
    return;
  }
  remove_partial_file();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void out_of_memory() {
  remove_partial_file();
  const char* p = g_error_line.data();
  size_t left = g_error_line.size();
  while (left > 0) {
    ssize_t n = ::write(STDOUT_FILENO, p, left);
    if (n <= 0) break;
    p += n;
    left -= size_t(n);
  }
  ::_exit(1);
}

void install_stop_handlers() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_stop;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &action, nullptr);
    return true;
  }();
  (void)installed;
}

}  // namespace

void answer_out_of_memory(std::string error_line) {
  if (error_line.empty() || error_line.back() != '\n') error_line += '\n';
  g_error_line = std::move(error_line);
  std::set_new_handler(out_of_memory);
}

void expect_partial_output() {
  install_stop_handlers();
  g_expecting_partial_file.store(true);
}

void remove_partial_output(const std::string& path) {
  g_has_partial_file.store(false);
  if (!path.empty() && path.size() <= PATH_MAX) {
    std::memcpy(g_partial_file, path.c_str(), path.size() + 1);
    g_has_partial_file.store(true);
    install_stop_handlers();
  }
  g_expecting_partial_file.store(false);
  // A stop that came while the file was being made is acted on now.
  if (int sig = g_pending_stop.exchange(0)) on_stop(sig);
}

void note_parent() { g_parent = ::getppid(); }

bool parent_alive() { return g_parent == 0 || ::getppid() == g_parent; }

}  // namespace kavro_desktop_lib::util::helper_program
