// File: name_numbering.h
//
// `NameNumbering` gives the names it meets dense numbers 0, 1, 2... in the
// order first met, and finds a name's number again. Names are equal by text,
// so one name may come as several objects; each object asked about remembers
// its number in its own node, and asking again for that object costs two
// loads, without hashing or comparing any text. Another object with the same
// text goes through the hash index once.
//
// A node remembers one numbering at a time: the last that asked about it. Any
// other numbering finds its own address missing there and looks the name up
// as for a new object. A numbering keeps a handle on every node it wrote to
// (the first object met with each name is the one it keeps by number anyway)
// and, when it goes, clears those that still name it, so that a numbering
// made later at the same address never trusts a stale number. Like the
// counts of `Rc`, the nodes are written by one thread at a time.
//
// Example:
//   NameNumbering numbers;
//   numbers.number(SharedStr("foo"));   // 0
//   numbers.number(SharedStr("bar"));   // 1
//   numbers.find(SharedStr("foo"));     // 0 (another object, found by text)
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/position_index.h"
#include "base/shared_str.h"

namespace vek {

class NameNumbering {
 public:
  NameNumbering() = default;
  // Each node is visited once: cleared and let go together.
  ~NameNumbering() {
    forget(names_);
    forget(others_);
  }
  // Nodes hold the numbering's address.
  NameNumbering(const NameNumbering&) = delete;
  NameNumbering& operator=(const NameNumbering&) = delete;

  // The number of `name`, numbering it if it is new.
  uint32_t number(const SharedStr& name) {
    if (const std::optional<uint32_t> known = remembered(name)) return *known;
    const auto [number, fresh] = index_.insert(static_cast<uint32_t>(name.hash()),
                                               static_cast<uint32_t>(names_.size()),
                                               [&](uint32_t n) { return names_[n] == name; });
    if (fresh) {
      names_.push_back(name);
      order_keys_.push_back(name.order_key());
      hashes_.push_back(name.hash());
    }
    remember(name, number);
    return number;
  }
  // Numbers run from 0 to this, exclusive.
  uint32_t size() const noexcept { return static_cast<uint32_t>(names_.size()); }
  // The `SharedStr::order_key` and `SharedStr::hash` of the name numbered
  // `number`, read when the name was numbered: ordering numbered names, or
  // looking them up elsewhere, reads no name twice.
  uint64_t order_key(uint32_t number) const noexcept { return order_keys_[number]; }
  // The first object numbered `number`, which the numbering holds.
  const SharedStr& name(uint32_t number) const noexcept { return names_[number]; }
  size_t hash(uint32_t number) const noexcept { return hashes_[number]; }
  // The number of `name`, if it has one.
  std::optional<uint32_t> find(const SharedStr& name) const {
    if (const std::optional<uint32_t> known = remembered(name)) return known;
    const std::optional<uint32_t> number =
        index_.find(static_cast<uint32_t>(name.hash()), [&](uint32_t n) { return names_[n] == name; });
    if (number) remember(name, *number);
    return number;
  }

 private:
  std::optional<uint32_t> remembered(const SharedStr& name) const noexcept {
    const SharedStr::Node* node = name.node_.get();
    if (node && node->numbered_by == this) return node->number;
    return std::nullopt;
  }
  // The empty name has no node: it is looked up each time.
  void remember(const SharedStr& name, uint32_t number) const {
    const SharedStr::Node* node = name.node_.get();
    if (!node) return;
    if (!names_[number].same_object(name)) others_.push_back(name);
    node->numbered_by = this;
    node->number = number;
  }
  void forget(std::vector<SharedStr>& names) noexcept {
    for (SharedStr& name : names) {
      if (name.node_ && name.node_->numbered_by == this) name.node_->numbered_by = nullptr;
      name = SharedStr();
    }
  }

  // By number: the first object met with each name, its order key and hash.
  std::vector<SharedStr> names_;
  std::vector<uint64_t> order_keys_;
  std::vector<size_t> hashes_;
  PositionIndex index_;
  // Every other object whose node this numbering has written to.
  mutable std::vector<SharedStr> others_;
};

}  // namespace vek
