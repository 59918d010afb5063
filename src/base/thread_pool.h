// File: thread_pool.h
//
// `ThreadPool` is the process-wide pool of worker threads behind the batch
// package-file reader: an order-preserving parallel map over an index range.
// Workers claim contiguous chunks of indices from an atomic cursor, so fast
// threads take more chunks; each result goes to its own pre-sized slot, so
// the output order never depends on scheduling. The calling thread works on
// its own map too, which keeps a map moving when every worker is busy with
// another caller's map.
//
// The pool is created on first use and never destroyed: its workers are
// detached and simply stop with the process, so nothing joins them from a
// static destructor at interpreter shutdown. Its size comes from the
// environment setting PYVEK_NUM_THREADS (a positive integer; anything else is
// ignored), else from the number of logical cores.
//
// Example:
//   std::vector<int> squares = ThreadPool::shared().parallel_map<int>(
//       5, [](size_t i) { return static_cast<int>(i * i); });   // {0, 1, 4, 9, 16}
//
// The work functions must not touch the Python interpreter or the resolver's
// non-atomic `Rc` handles.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vek {

// The largest pool the environment setting may ask for.
inline constexpr size_t kMaxPoolThreads = 256;

// The pool size for the text of the environment setting (null when unset)
// and the number of logical cores: the setting when it is a positive decimal
// integer (capped at kMaxPoolThreads), else the cores (at least one).
size_t pool_size_for(const char* setting, size_t cores) noexcept;

class ThreadPool {
 public:
  // The process-wide pool; the first call reads the environment and starts
  // the workers.
  static ThreadPool& shared();

  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // The number of threads that work on a map, the calling thread included.
  size_t size() const noexcept { return workers_ + 1; }

  // Calls `body(i)` exactly once for every i in [0, n), spread over the pool,
  // and returns when all calls are done. If calls throw, the other indices
  // still run and the first exception is rethrown here.
  void parallel_for(size_t n, const std::function<void(size_t)>& body);

  // {fn(0), ..., fn(n - 1)}, computed by parallel_for.
  template <class T, class Fn>
  std::vector<T> parallel_map(size_t n, Fn&& fn) {
    std::vector<T> out(n);
    parallel_for(n, [&](size_t i) { out[i] = fn(i); });
    return out;
  }

 private:
  struct Job;

  explicit ThreadPool(size_t threads);
  void worker_loop();
  static void work_on(Job& job);

  size_t workers_ = 0;  // threads started besides the callers
  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::shared_ptr<Job>> queue_;  // maps that may have unclaimed chunks
};

}  // namespace vek
