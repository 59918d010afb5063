/*
 * Registers test hooks that expose the shared thread pool to Python: its size, the sizing rule for
 * a setting and a core count, a parallel map that reports how many distinct threads ran items, and
 * a UTF-8 validity check over raw bytes.
 */
#include "testing/reader_hooks.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/vector.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "base/thread_pool.h"
#include "base/utf8.h"

namespace nb = nanobind;

namespace pyvek_testing {

void register_reader_hooks(nb::module_& m) {
  m.def("thread_pool_size", [] { return vek::ThreadPool::shared().size(); });
  m.def("pool_size_for", [](std::optional<std::string> setting, size_t cores) {
    // A None setting reaches pool_size_for as a null pointer.
    return vek::pool_size_for(setting ? setting->c_str() : nullptr, cores);
  });
  // Maps i -> i * i over the pool; returns the results and how many distinct
  // threads ran items.
  m.def("pool_square_map", [](size_t n) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<size_t> squares;
    {
      // The GIL is released for the map; workers touch only C++ state, and the mutex guards the
      // thread set because items run on several threads at once.
      nb::gil_scoped_release unlocked;
      squares = vek::ThreadPool::shared().parallel_map<size_t>(n, [&](size_t i) {
        {
          std::lock_guard lock(mutex);
          threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return i * i;
      });
    }
    return nb::make_tuple(squares, threads.size());
  });
  m.def("utf8_is_valid", [](nb::bytes b) { return vek::utf8::is_valid(std::string_view(b.c_str(), b.size())); });
}

}  // namespace pyvek_testing
