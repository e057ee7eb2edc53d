#include "src/util/worker_pool.h"

#include <algorithm>
#include <exception>

#include "src/util/logging.h"

namespace kavro_desktop_lib::inline util {

WorkerPool::WorkerPool(unsigned threads)
    : max_threads_(threads ? threads : std::max(4u, std::thread::hardware_concurrency())) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
}

void WorkerPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(task));
    // Queued tasks beyond the idle threads want a thread of their own.
    if (!stopping_ && queue_.size() > idle_ && threads_.size() < max_threads_) threads_.emplace_back([this] { run(); });
  }
  cv_.notify_one();
}

void WorkerPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ++idle_;
      cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      --idle_;
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    // A task answers its own failures; one that still throws must not end
    // the process (and every other task with it).
    try {
      task();
    } catch (const std::exception& e) {
      logging::error("kavro::workers", "a task failed unexpectedly: {}", e.what());
    } catch (...) {
      logging::error("kavro::workers", "a task failed unexpectedly");
    }
  }
}

}  // namespace kavro_desktop_lib::util
