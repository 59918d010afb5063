#include "base/thread_pool.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <thread>

#include "base/fault.h"

namespace vek {

size_t pool_size_for(const char* setting, size_t cores) noexcept {
  if (setting && *setting) {
    size_t value = 0;
    const char* p = setting;
    for (; *p >= '0' && *p <= '9'; ++p) value = std::min(value * 10 + static_cast<size_t>(*p - '0'), kMaxPoolThreads);
    if (*p == '\0' && value > 0) return value;
  }
  return std::max<size_t>(cores, 1);
}

// One parallel_for call. The caller's stack holds `body`; workers hold the
// job itself through the queue's shared pointer, so a worker that comes late
// only finds no chunk left and never calls `body` after the caller returned.
struct ThreadPool::Job {
  const std::function<void(size_t)>* body = nullptr;
  size_t count = 0;
  size_t chunk = 1;
  std::atomic<size_t> next{0};  // the first unclaimed index
  std::atomic<size_t> done{0};  // indices whose call has returned
  std::mutex mutex;
  std::condition_variable finished;
  std::exception_ptr error;  // the first exception of a call; under `mutex`
};

ThreadPool& ThreadPool::shared() {
  // Never destroyed: see the file comment.
  static ThreadPool* const pool =
      new ThreadPool(pool_size_for(std::getenv("PYVEK_NUM_THREADS"), std::thread::hardware_concurrency()));
  return *pool;
}

ThreadPool::ThreadPool(size_t threads) {
  for (; workers_ + 1 < threads; ++workers_) {
    try {
      std::thread(&ThreadPool::worker_loop, this).detach();
    } catch (const std::system_error&) {
      break;  // fewer workers; the callers still complete every map
    }
  }
}

void ThreadPool::work_on(Job& job) {
  for (;;) {
    const size_t begin = job.next.fetch_add(job.chunk, std::memory_order_relaxed);
    if (begin >= job.count) return;
    const size_t end = std::min(begin + job.chunk, job.count);
    for (size_t i = begin; i < end; ++i) {
      try {
        (*job.body)(i);
      } catch (...) {
        std::lock_guard lock(job.mutex);
        if (!job.error) job.error = std::current_exception();
      }
    }
    // The release publishes this chunk's results to the caller.
    if (job.done.fetch_add(end - begin, std::memory_order_acq_rel) + (end - begin) == job.count) {
      std::lock_guard lock(job.mutex);
      job.finished.notify_all();
    }
  }
}

void ThreadPool::worker_loop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_ready_.wait(lock, [this] { return !queue_.empty(); });
    const std::shared_ptr<Job> job = queue_.front();
    lock.unlock();
    work_on(*job);
    lock.lock();
    // Every chunk of this job is claimed: take it off the queue so that idle
    // workers sleep rather than return to it.
    if (!queue_.empty() && queue_.front() == job) queue_.pop_front();
  }
}

void ThreadPool::parallel_for(size_t n, const std::function<void(size_t)>& body) {
  if (n == 0) return;
  auto job = std::make_shared<Job>();
  job->body = &body;
  job->count = n;
  // Chunks small enough to balance uneven items, large enough that claiming
  // costs nothing next to the items themselves.
  job->chunk = std::clamp<size_t>(n / (size() * 8), 1, 64);
  const bool shared_with_workers = workers_ > 0 && n > job->chunk;
  if (shared_with_workers) {
    std::lock_guard lock(mutex_);
    queue_.push_back(job);
    work_ready_.notify_all();
  }
  work_on(*job);
  {
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->done.load(std::memory_order_acquire) >= n; });
  }
  if (shared_with_workers) {
    std::lock_guard lock(mutex_);
    const auto it = std::find(queue_.begin(), queue_.end(), job);
    if (it != queue_.end()) queue_.erase(it);
  }
  VEK_CHECK(job->done.load(std::memory_order_acquire) == n, "a parallel map finished every index exactly once");
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace vek
