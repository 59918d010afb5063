// File: position_index.h
//
// `PositionIndex` finds the entries of an array that its owner keeps (in
// insertion order) by a 32-bit hash of their key. It is an open-addressed
// table of (position + 1, hash) slots, a power of two in size and at most half
// full: growing it rehashes no key, since each slot keeps its hash, and the
// owner's `matches(position)` compares keys only when the hashes agree.
//
// Example:
//   std::vector<std::string> names;
//   PositionIndex index;
//   auto same = [&](std::string_view key) { return [&, key](uint32_t p) { return names[p] == key; }; };
//   auto [at, fresh] = index.insert(hash("foo"), names.size(), same("foo"));  // 0, true: now push "foo"
//   index.find(hash("foo"), same("foo"));                                     // 0
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vek {

// A hash for short keys (version and range texts) of a few characters:
// FNV-1a inline beats a call to a general string hash.
inline uint32_t short_text_hash(std::string_view text) noexcept {
  uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

class PositionIndex {
 public:
  // Empties the index and makes room for `count` entries, keeping the memory
  // it has.
  void reset(size_t count) {
    slots_.assign(size_for(count, 8), Slot{});
    used_ = 0;
  }
  // Makes room for `count` entries in all, so that adding them grows nothing.
  void reserve(size_t count) {
    const size_t size = size_for(count, slots_.empty() ? 8 : slots_.size());
    if (size != slots_.size()) rebuild(size);
  }

  // The position of the entry filed under `hash` that `matches` accepts.
  template <class Matches>
  std::optional<uint32_t> find(uint32_t hash, Matches&& matches) const {
    if (slots_.empty()) return std::nullopt;
    const Slot& slot = slots_[probe(hash, matches)];
    if (slot.position == 0) return std::nullopt;
    return slot.position - 1;
  }
  // The same, and when there is none, files `position` (the owner's next
  // entry) under `hash`: (the position found or filed, whether it was filed).
  template <class Matches>
  std::pair<uint32_t, bool> insert(uint32_t hash, uint32_t position, Matches&& matches) {
    if ((used_ + 1) * 2 > slots_.size()) rebuild(slots_.empty() ? 8 : slots_.size() * 2);
    Slot& slot = slots_[probe(hash, matches)];
    if (slot.position != 0) return {slot.position - 1, false};
    slot = Slot{position + 1, hash};
    ++used_;
    return {position, true};
  }

 private:
  struct Slot {
    uint32_t position = 0;  // + 1; 0 = free
    uint32_t hash = 0;
  };

  // The smallest power of two from `size` on that holds `count` at most half full.
  static size_t size_for(size_t count, size_t size) {
    while (count * 2 > size) size *= 2;
    return size;
  }
  // The slot of the accepted entry, or the free slot where it belongs.
  template <class Matches>
  size_t probe(uint32_t hash, Matches& matches) const {
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.position == 0 || (slot.hash == hash && matches(slot.position - 1))) return i;
    }
  }
  void rebuild(size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    const size_t mask = size - 1;
    for (const Slot& slot : old) {
      if (slot.position == 0) continue;
      size_t i = slot.hash & mask;
      while (slots_[i].position != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  size_t used_ = 0;
};

}  // namespace vek
