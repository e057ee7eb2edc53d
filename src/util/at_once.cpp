#include "src/util/at_once.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace kavro_desktop_lib::at_once {

void run(uint32_t count, unsigned threads, const std::function<bool(uint32_t item)>& work) {
  std::atomic<uint32_t> next{0};
  std::atomic<bool> stop{false};
  auto loop = [&] {
    for (uint32_t i; !stop.load() && (i = next.fetch_add(1)) < count;)
      if (!work(i)) stop.store(true);
  };
  const uint32_t running = std::min<uint32_t>(count, std::max(threads, 1u));
  std::vector<std::thread> others;
  for (uint32_t t = 1; t < running; ++t) others.emplace_back(loop);
  loop();
  for (auto& t : others) t.join();
}

}  // namespace kavro_desktop_lib::at_once
