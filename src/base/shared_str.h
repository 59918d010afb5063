// File: shared_str.h
//
// `SharedStr` is an immutable, reference-counted string: family names are
// copied into maps, sets, sort keys and failure records constantly, and a copy
// of a `SharedStr` costs one increment. Comparison is byte-wise (a proper
// prefix orders first), as every name order in the resolver requires. The
// hash is computed once, when the text is stored: maps and sets keyed by
// family names are probed far more often than names are made.
#pragma once

#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "base/rc.h"

namespace vek {

class SharedStr {
 public:
  // The empty string, without an allocation.
  SharedStr() noexcept = default;
  explicit SharedStr(std::string_view text) : node_(make_rc<Node>(std::string(text))) {}

  static size_t hash_of(std::string_view text) noexcept { return std::hash<std::string_view>{}(text); }

  std::string_view view() const noexcept { return node_ ? std::string_view(node_->text) : std::string_view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const noexcept { return view().empty(); }
  size_t size() const noexcept { return view().size(); }
  // Two handles on one buffer (as opposed to equal contents).
  bool same_object(const SharedStr& o) const noexcept { return node_ == o.node_; }
  // Equal to `hash_of(view())`.
  size_t hash() const noexcept { return node_ ? node_->hash : hash_of({}); }

  friend bool operator==(const SharedStr& a, const SharedStr& b) noexcept {
    return a.node_ == b.node_ || (a.hash() == b.hash() && a.view() == b.view());
  }
  friend bool operator==(const SharedStr& a, std::string_view b) noexcept { return a.view() == b; }
  friend auto operator<=>(const SharedStr& a, const SharedStr& b) noexcept {
    return a.view() <=> b.view();
  }

 private:
  struct Node : RcBase {
    explicit Node(std::string t) : text(std::move(t)), hash(hash_of(text)) {}
    std::string text;
    size_t hash;
  };
  Rc<Node> node_;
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

}  // namespace vek
