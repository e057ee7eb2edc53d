/*
 * Hands out item numbers from one shared counter to the calling thread and its helpers until they
 * run out or a call stops the rest.
 */
#include "src/util/at_once.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kavro_desktop_lib::at_once {

void run(uint32_t count, unsigned threads, const std::function<bool(uint32_t item)>& work) {
  std::atomic<uint32_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex thrown_mutex;
  std::exception_ptr thrown;
  auto loop = [&] {
    for (uint32_t i; !stop.load() && (i = next.fetch_add(1)) < count;) {
      try {
        if (!work(i)) stop.store(true);
      } catch (...) {
        std::lock_guard lock(thrown_mutex);
        if (!thrown) thrown = std::current_exception();
        stop.store(true);
      }
    }
  };
  // Zero threads still means one, and no more are started than there are items.
  const uint32_t running = std::min<uint32_t>(count, std::max(threads, 1u));
  std::vector<std::thread> others;
  try {
    for (uint32_t t = 1; t < running; ++t) others.emplace_back(loop);
  } catch (const std::system_error&) {
    // No thread to be had: the threads already started and this one do the work.
  }
  loop();
  for (auto& t : others) t.join();
  // Read only after the joins, when no other thread can still write it.
  if (thrown) std::rethrow_exception(thrown);
}

}  // namespace kavro_desktop_lib::at_once
