// File: shared_str.h
//
// `SharedStr` is an immutable, reference-counted string: family names are
// copied into maps, sets, sort keys and failure records constantly, and a copy
// of a `SharedStr` costs one increment. Comparison is byte-wise (a proper
// prefix orders first), as every name order in the resolver requires. The
// hash is computed once, when the text is stored: maps and sets keyed by
// family names are probed far more often than names are made.
//
// The text sits in the same allocation as the count and the hash, padded with
// zeros to whole words, so that two names held apart (a family named by many
// packages' requirements) compare a word at a time. The node also has room
// for the number that a `NameNumbering` last gave the name, the one thing in
// it that ever changes.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/fault.h"
#include "base/rc.h"

namespace vek {

class BorrowedStr;
class NameNumbering;

class SharedStr {
 public:
  // The empty string, without an allocation.
  SharedStr() noexcept = default;
  explicit SharedStr(std::string_view text) : node_(Node::make(text, false)) {}
  // A name held by a thread's own cache, which is dropped without a lock
  // when the thread ends: nothing that outlives the thread's work may share
  // it, and `thread_held()` tells it apart.
  static SharedStr held_by_thread(std::string_view text) { return SharedStr(Node::make(text, true)); }

  static size_t hash_of(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

  std::string_view view() const noexcept { return node_ ? node_->view() : std::string_view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return view().empty(); }
  size_t size() const noexcept { return view().size(); }
  // Whether the name was made by `held_by_thread`.
  bool thread_held() const noexcept { return node_ && node_->thread_held; }
  // Two handles on one buffer (as opposed to equal contents).
  bool same_object(const SharedStr& o) const noexcept { return node_ == o.node_; }
  // Equal to `hash_of(view())`.
  size_t hash() const noexcept { return node_ ? node_->hash : hash_of({}); }

  friend bool operator==(const SharedStr& a, const SharedStr& b) noexcept {
    if (a.node_ == b.node_) return true;
    if (!a.node_ || !b.node_) return a.view() == b.view();
    return a.node_->hash == b.node_->hash && Node::same_text(*a.node_, *b.node_);
  }
  friend bool operator==(const SharedStr& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const SharedStr& a, const SharedStr& b) noexcept {
    return a.view() <=> b.view();
  }
  // The first eight bytes as a big-endian number, the text padded with
  // zeros: two names whose keys differ compare (byte-wise) as their keys do.
  uint64_t order_key() const noexcept {
    if (!node_ || node_->size == 0) return 0;
    uint64_t word;
    std::memcpy(&word, node_->view().data(), sizeof word);  // the text is padded to whole words
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
  }

 private:
  friend class BorrowedStr;
  friend class NameNumbering;

  class Node : public RcBase {
   public:
    static Rc<Node> make(std::string_view text, bool thread_held) {
      if (text.size() > UINT32_MAX) usage_fault("name too long");
      const size_t words = (text.size() + kWord - 1) / kWord;
      void* memory = ::operator new(sizeof(Node) + words * kWord);
      auto* node = new (memory) Node(hash_of(text), static_cast<uint32_t>(text.size()), thread_held);
      char* chars = node->chars();
      if (words > 0) std::memset(chars + (words - 1) * kWord, 0, kWord);
      std::memcpy(chars, text.data(), text.size());
      return Rc<Node>(node);
    }
    static void operator delete(void* node) { ::operator delete(node); }
    std::string_view view() const noexcept { return {const_cast<Node*>(this)->chars(), size}; }
    static bool same_text(const Node& a, const Node& b) noexcept {
      if (a.size != b.size) return false;
      const char* x = const_cast<Node&>(a).chars();
      const char* y = const_cast<Node&>(b).chars();
      for (size_t at = 0; at < a.size; at += kWord) {
        uint64_t wx, wy;
        std::memcpy(&wx, x + at, kWord);
        std::memcpy(&wy, y + at, kWord);
        if (wx != wy) return false;
      }
      return true;
    }

    // See `NameNumbering`: the number it gave this name, trusted only by
    // the numbering named here. In the padding after the count.
    mutable uint32_t number = 0;
    const size_t hash;
    const uint32_t size;
    const bool thread_held;
    mutable const NameNumbering* numbered_by = nullptr;

   private:
    static constexpr size_t kWord = sizeof(uint64_t);
    Node(size_t hash, uint32_t size, bool thread_held) noexcept : hash(hash), size(size), thread_held(thread_held) {}
    // The text, after the node.
    char* chars() noexcept { return reinterpret_cast<char*>(this + 1); }
  };
  explicit SharedStr(Rc<Node> node) noexcept : node_(std::move(node)) {}

  Rc<Node> node_;
};

// BorrowedStr: a name that an object reads as a `SharedStr` all its life,
// without a count of its own, because a handle held elsewhere outlives the
// object (a scope's name is its variant list's, which lives as long as the
// solve): making and dropping the object writes nothing into the name.
class BorrowedStr {
 public:
  // The empty name.
  BorrowedStr() noexcept : name_() {}
  explicit BorrowedStr(const SharedStr& name) noexcept : name_(alias(name)) {}
  BorrowedStr(const BorrowedStr& other) noexcept : name_(alias(other.name_)) {}
  BorrowedStr& operator=(const BorrowedStr& other) noexcept {
    ::new (&name_) SharedStr(alias(other.name_));  // the old alias holds no count
    return *this;
  }
  // The alias is never destroyed: it took no count to give back.
  ~BorrowedStr() {}

  const SharedStr& get() const noexcept { return name_; }
  operator const SharedStr&() const noexcept { return name_; }

 private:
  static SharedStr alias(const SharedStr& name) noexcept {
    return SharedStr(Rc<SharedStr::Node>::uncounted(name.node_.get()));
  }
  union {
    SharedStr name_;
  };
};

// Transparent hashing so that maps keyed by SharedStr can be probed with a
// string_view without building a key.
struct SharedStrHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return SharedStr::hash_of(s); }
  size_t operator()(const SharedStr& s) const noexcept { return s.hash(); }
};
struct SharedStrEq {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
  bool operator()(const SharedStr& a, std::string_view b) const noexcept { return a.view() == b; }
  bool operator()(std::string_view a, const SharedStr& b) const noexcept { return a == b.view(); }
  bool operator()(const SharedStr& a, const SharedStr& b) const noexcept { return a == b; }
};

// Sorts `items` by their names (`name_of(item)`, distinct), byte-wise. A long
// array is sorted by the names' order keys (`key_of(item)`, when the caller
// has them at hand, else read from the names), so that most comparisons
// read no text: names lie apart in memory, each in its own allocation.
template <class T, class NameOf, class KeyOf>
void sort_by_name(std::span<T> items, NameOf&& name_of, KeyOf&& key_of) {
  constexpr size_t kKeyedFrom = 64;
  if (items.size() < kKeyedFrom) {
    std::sort(items.begin(), items.end(), [&](const T& a, const T& b) { return name_of(a) < name_of(b); });
    return;
  }
  struct Keyed {
    uint64_t key;
    uint32_t at;
  };
  std::vector<Keyed> keyed(items.size());
  for (size_t i = 0; i < items.size(); ++i) keyed[i] = Keyed{key_of(items[i]), static_cast<uint32_t>(i)};
  std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
    if (a.key != b.key) return a.key < b.key;
    return name_of(items[a.at]) < name_of(items[b.at]);
  });
  std::vector<T> sorted;
  sorted.reserve(items.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(items[k.at]));
  std::move(sorted.begin(), sorted.end(), items.begin());
}
template <class T, class NameOf>
void sort_by_name(std::span<T> items, NameOf&& name_of) {
  sort_by_name(items, name_of, [&](const T& item) { return name_of(item).order_key(); });
}

}  // namespace vek
