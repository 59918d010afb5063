/*
 * Hands out memory by bumping an offset in the current chunk and moving to a kept or new chunk
 * when it does not fit; a release runs cleanups newest first, poisons what was handed out since
 * the mark, and rewinds.
 */
#include "base/mark_arena.h"

#include <algorithm>

#include "base/fault.h"
#include "base/poison.h"

namespace vek {

// Under AddressSanitizer, memory not handed out is poisoned: the sanitizer
// sees each use of an object after its branch was undone.

MarkArena::~MarkArena() {
  // Runs every cleanup; the chunks are then unpoisoned so that freeing them is not reported.
  release_to(Mark{});
  for (const Chunk& chunk : chunks_) unpoison_memory(chunk.memory.get(), chunk.size);
}

void* MarkArena::allocate(size_t bytes, size_t align) {
  if (current_ < chunks_.size()) {
    // Rounds up to the alignment: used 13 and align 8 give 16.
    const size_t at = (used_ + align - 1) & ~(align - 1);
    // Two comparisons, so the subtraction never wraps.
    if (at <= chunks_[current_].size && bytes <= chunks_[current_].size - at) {
      used_ = at + bytes;
      std::byte* block = chunks_[current_].memory.get() + at;
      unpoison_memory(block, bytes);
      return block;
    }
  }
  next_chunk(bytes, align);
  used_ = bytes;  // chunks start at the largest alignment `new` gives
  std::byte* block = chunks_[current_].memory.get();
  unpoison_memory(block, bytes);
  return block;
}

void MarkArena::next_chunk(size_t bytes, size_t align) {
  VEK_CHECK(align <= alignof(std::max_align_t), "the arena aligns to at most what new does");
  // With no chunks yet, the first goes at index 0.
  const uint32_t next = chunks_.empty() ? 0 : current_ + 1;
  // A larger request inserts a new chunk ahead of this one, keeping the smaller kept chunk for
  // later.
  if (next < chunks_.size() && chunks_[next].size >= bytes) {
    current_ = next;
    return;
  }
  const size_t size = std::max(bytes, kChunk);
  Chunk chunk{std::make_unique_for_overwrite<std::byte[]>(size), size};
  poison_memory(chunk.memory.get(), size);
  chunks_.insert(chunks_.begin() + next, std::move(chunk));
  current_ = next;
}

void MarkArena::release_to(Mark mark) noexcept {
  while (cleanups_.size() > mark.cleanups) {
    const Cleanup cleanup = cleanups_.back();
    cleanups_.pop_back();
    cleanup.destroy(cleanup.object);
  }
  if (chunks_.empty()) return;
  // Chunks after current_ are already poisoned.
  for (uint32_t c = mark.chunk; c <= current_; ++c) {
    const size_t from = c == mark.chunk ? mark.used : 0;
    poison_memory(chunks_[c].memory.get() + from, chunks_[c].size - from);
  }
  current_ = mark.chunk;
  used_ = mark.used;
}

}  // namespace vek
