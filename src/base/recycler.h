// File: recycler.h
//
// `Recycler` is the memory of the short-lived objects of one resolve: the
// scopes and variant slices that every reduction and split makes and drops,
// some hundred thousand in a large resolve, most of them a few hundred bytes.
// A block given back goes on a list by size class and is handed out again to
// the next object of that class, so that making and dropping one is a push
// and a pop rather than a trip through malloc and free, and the memory just
// freed, still in cache, is the memory used next. Blocks are cut from chunks
// that the recycler frees when it goes.
//
// Not thread-safe: like the handles of the objects it serves (see rc.h), a
// recycler belongs to one resolve. Every block must be given back with the
// size it was asked for, before the recycler goes: the objects it serves
// hold the resolve's context, which owns it (see `make_recycled`).
//
// Containers take it through `RecyclerAllocator`.
//
// Example:
//   Recycler memory;
//   void* a = memory.allocate(96);
//   memory.recycle(a, 96);
//   void* b = memory.allocate(90);   // b == a: the same 96-byte class
#pragma once

#include <array>
#include <cstddef>
#include <new>
#include <utility>
#include <vector>

#include "base/rc.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEK_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEK_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef VEK_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace vek {

// Under AddressSanitizer, marks memory that nothing may touch until it is
// marked usable again; nothing otherwise.
inline void poison_memory(const void* memory, size_t bytes) noexcept {
#ifdef VEK_ADDRESS_SANITIZER
  __asan_poison_memory_region(memory, bytes);
#else
  (void)memory, (void)bytes;
#endif
}
inline void unpoison_memory(const void* memory, size_t bytes) noexcept {
#ifdef VEK_ADDRESS_SANITIZER
  __asan_unpoison_memory_region(memory, bytes);
#else
  (void)memory, (void)bytes;
#endif
}

class Recycler {
 public:
  Recycler() = default;
  Recycler(const Recycler&) = delete;
  Recycler& operator=(const Recycler&) = delete;
  ~Recycler() {
    for (std::byte* chunk : chunks_) {
      unpoison_memory(chunk, kChunkBytes);
      ::operator delete(chunk);
    }
  }

  void* allocate(size_t bytes) {
    if (bytes > kLargest) return ::operator new(bytes);
    FreeBlock*& head = free_[size_class(bytes)];
    void* block = head;
    if (block) {
      unpoison_memory(block, sizeof(FreeBlock));
      head = head->next;
    } else {
      block = cut(class_bytes(bytes));
    }
    unpoison_memory(block, bytes);
    return block;
  }

  void recycle(void* block, size_t bytes) noexcept {
    if (bytes > kLargest) return ::operator delete(block);
    FreeBlock*& head = free_[size_class(bytes)];
    unpoison_memory(block, sizeof(FreeBlock));  // a block may be asked for shorter
    head = ::new (block) FreeBlock{head};
    poison_memory(block, class_bytes(bytes));
  }

 private:
  // Under AddressSanitizer a block is poisoned from the time it is given
  // back (or cut from its chunk) until it is handed out, and so is the rest
  // of its class's size past what was asked for: the sanitizer sees each use
  // after recycling and each overrun, as it would with the system allocator.
  static constexpr size_t kGranule = 16;  // also the blocks' alignment
  static constexpr size_t kLargest = 1024;
  // Below glibc's threshold for mapping a block of its own: freed chunks go
  // back to its heap and serve the next resolve without new page faults.
  static constexpr size_t kChunkBytes = 32 * 1024;

  struct FreeBlock {
    FreeBlock* next;
  };
  static size_t size_class(size_t bytes) noexcept { return (bytes + kGranule - 1) / kGranule - 1; }
  static size_t class_bytes(size_t bytes) noexcept { return (size_class(bytes) + 1) * kGranule; }

  // A new block from the current chunk, or from a new one.
  void* cut(size_t bytes) {
    if (static_cast<size_t>(chunk_end_ - next_) < bytes) {
      chunks_.reserve(chunks_.size() + 1);
      next_ = static_cast<std::byte*>(::operator new(kChunkBytes));
      chunks_.push_back(next_);
      chunk_end_ = next_ + kChunkBytes;
      poison_memory(next_, kChunkBytes);
    }
    return std::exchange(next_, next_ + bytes);
  }

  std::array<FreeBlock*, kLargest / kGranule> free_{};
  std::byte* next_ = nullptr;
  std::byte* chunk_end_ = nullptr;
  std::vector<std::byte*> chunks_;
};

// RecyclerAllocator: a standard container's allocator over a recycler, for
// the arrays of one resolve's objects. The container must go before the
// recycler does.
template <class T>
class RecyclerAllocator {
 public:
  static_assert(alignof(T) <= 16, "the recycler's blocks are aligned for 16 bytes");
  using value_type = T;

  explicit RecyclerAllocator(Recycler& recycler) noexcept : recycler_(&recycler) {}
  template <class U>
  RecyclerAllocator(const RecyclerAllocator<U>& other) noexcept : recycler_(other.recycler_) {}

  T* allocate(size_t n) { return static_cast<T*>(recycler_->allocate(n * sizeof(T))); }
  void deallocate(T* items, size_t n) noexcept { recycler_->recycle(items, n * sizeof(T)); }

  friend bool operator==(const RecyclerAllocator& a, const RecyclerAllocator& b) noexcept {
    return a.recycler_ == b.recycler_;
  }

 private:
  template <class>
  friend class RecyclerAllocator;
  Recycler* recycler_;
};

template <class T>
using RecycledVector = std::vector<T, RecyclerAllocator<T>>;

// Ends `object`, of `bytes` from the recycler of `owner`, and gives the
// memory back: for a destroying `operator delete`. `owner` is a handle that
// the caller copies from the object, on what owns the recycler, so that the
// recycler outlives the object's own handle.
template <class T, class Owner>
void end_recycled(T* object, size_t bytes, Owner owner) noexcept {
  object->~T();
  owner->recycler().recycle(object, bytes);
}

// A `T` in memory from `recycler`, for an object that makes a part of itself
// only when needed and ends it with `end_in`.
template <class T, class... Args>
T* make_in(Recycler& recycler, Args&&... args) {
  void* memory = recycler.allocate(sizeof(T));
  try {
    return ::new (memory) T(std::forward<Args>(args)...);
  } catch (...) {
    recycler.recycle(memory, sizeof(T));
    throw;
  }
}
template <class T>
void end_in(Recycler& recycler, T* object) noexcept {
  object->~T();
  recycler.recycle(object, sizeof(T));
}

// A `T` in memory from `recycler`. `T` declares a destroying `operator
// delete` that gives the memory back to the same recycler (see
// `end_recycled`), which it must keep alive until then (the classes served
// hold the context that owns it).
template <class T, class... Args>
Rc<T> make_recycled(Recycler& recycler, Args&&... args) {
  void* memory = recycler.allocate(sizeof(T));
  try {
    return Rc<T>(::new (memory) T(std::forward<Args>(args)...));
  } catch (...) {
    recycler.recycle(memory, sizeof(T));
    throw;
  }
}

}  // namespace vek
