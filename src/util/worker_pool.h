// The worker pool the asynchronous commands run on.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace kavro_desktop_lib::inline util {

class WorkerPool {
 public:
  // Up to `threads` threads (0: the machine's cores, four at least), each
  // started when a task finds none idle: a process that runs one command
  // starts one.
  explicit WorkerPool(unsigned threads = 0);
  ~WorkerPool();  // runs what is queued, then joins
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `task` on a pool thread. What it throws is logged as its failure
  // and never ends the process: a task that answers someone catches its own.
  void post(std::function<void()> task);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  size_t idle_ = 0;  // threads waiting for a task
  size_t max_threads_;
  std::vector<std::thread> threads_;
};

}  // namespace kavro_desktop_lib::util
