// File: mark_arena.h
//
// `MarkArena` hands out memory in order and takes it back by marks:
//
//   mark()            how far it has handed out, now;
//   release_to(mark)  takes back everything handed out since `mark`, after
//                     running the destructors of the objects made there
//                     (newest first).
//
// A search that undoes a branch takes the branch's memory back in one step,
// and nothing is freed one object at a time. Memory taken back stays with
// the arena for what comes next, so the arena holds its peak until it goes.
//
// Example:
//   MarkArena arena;
//   const MarkArena::Mark mark = arena.mark();
//   auto* name = arena.make<std::string>("foo");   // destroyed by the release
//   void* raw = arena.allocate(64, 8);
//   arena.release_to(mark);                        // both gone
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

namespace vek {

class MarkArena {
 public:
  struct Mark {
    uint32_t chunk = 0;
    size_t used = 0;  // bytes of that chunk
    size_t cleanups = 0;
  };

  MarkArena() = default;
  ~MarkArena();
  MarkArena(const MarkArena&) = delete;
  MarkArena& operator=(const MarkArena&) = delete;

  // `bytes` aligned to `align` (a power of two).
  void* allocate(size_t bytes, size_t align);

  // A `T` made in the arena, destroyed when its memory is taken back.
  template <class T, class... Args>
  T* make(Args&&... args) {
    T* object = ::new (allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    destroy_on_release(object);
    return object;
  }
  // Has the arena destroy `object`, which lives in its memory and was made
  // since the last mark, when that memory is taken back.
  template <class T>
  void destroy_on_release(T* object) {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      try {
        cleanups_.push_back(Cleanup{[](void* at) { static_cast<T*>(at)->~T(); }, object});
      } catch (...) {
        object->~T();
        throw;
      }
    }
  }

  // Has the arena set `pointer` to null when the memory handed out since
  // the last mark is taken back: for a pointer that lives longer than what
  // it points to.
  template <class T>
  void reset_on_release(T*& pointer) {
    cleanups_.push_back(Cleanup{[](void* at) { *static_cast<T**>(at) = nullptr; }, &pointer});
  }

  Mark mark() const noexcept { return Mark{current_, used_, cleanups_.size()}; }
  void release_to(Mark mark) noexcept;

 private:
  struct Chunk {
    std::unique_ptr<std::byte[]> memory;
    size_t size;
  };
  struct Cleanup {
    void (*destroy)(void*);
    void* object;
  };
  // Makes `current_` a chunk with room for `bytes` at any alignment up to
  // `align`, from those kept or a new one.
  void next_chunk(size_t bytes, size_t align);

  // Below glibc's threshold for mapping a block of its own: chunks freed
  // with one search go back to its heap and serve the next without new page
  // faults. A larger block has a chunk of its own size.
  static constexpr size_t kChunk = 32 * 1024;

  // Chunks up to `current_` are in use (the last up to `used_`); those after
  // it are kept for reuse.
  std::vector<Chunk> chunks_;
  uint32_t current_ = 0;
  size_t used_ = 0;
  std::vector<Cleanup> cleanups_;
};

}  // namespace vek
