#include "src/util/helper_program.h"

#include <unistd.h>

#include <cstdlib>
#include <new>

namespace kavro_desktop_lib::inline util::helper_program {

namespace {

// Made beforehand, so the handler writes it without allocating.
std::string g_error_line, g_partial_file;
pid_t g_parent = 0;

void out_of_memory() {
  if (!g_partial_file.empty()) ::unlink(g_partial_file.c_str());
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

}  // namespace

void answer_out_of_memory(std::string error_line) {
  if (error_line.empty() || error_line.back() != '\n') error_line += '\n';
  g_error_line = std::move(error_line);
  std::set_new_handler(out_of_memory);
}

void remove_on_out_of_memory(std::string path) { g_partial_file = std::move(path); }

void note_parent() { g_parent = ::getppid(); }

bool parent_alive() { return g_parent == 0 || ::getppid() == g_parent; }

}  // namespace kavro_desktop_lib::util::helper_program
