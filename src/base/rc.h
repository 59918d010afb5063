// File: rc.h
//
// `Rc<T>` is the handle through which the resolver shares its immutable values
// (versions, ranges, requirement names, variants, scopes...). The count is a
// plain, non-atomic integer: a resolve runs on one thread, and only one
// resolve runs at a time (the Python module holds the interpreter lock through
// each), so that the parses it keeps on package records for later resolves,
// on any thread, are never counted by two threads at once. The batch
// package-file reader does not use these handles.
//
// A type opts in by deriving from `RcBase`. Copying a handle costs one
// increment; the object is deleted with its last handle.
//
// Example:
//   struct Node : RcBase { int value; };
//   Rc<Node> a = make_rc<Node>();   // count 1
//   Rc<Node> b = a;                 // count 2, same object
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

namespace vek {

// RcBase: the embedded reference count. Not copyable with its count: a copy of
// the object starts with its own count of zero.
class RcBase {
 public:
  RcBase() = default;
  RcBase(const RcBase&) noexcept {}
  RcBase& operator=(const RcBase&) noexcept { return *this; }

  uint32_t ref_count() const noexcept { return refs_; }

 protected:
  ~RcBase() = default;

 private:
  template <class T>
  friend class Rc;
  mutable uint32_t refs_ = 0;
};

template <class T>
class Rc {
 public:
  Rc() noexcept = default;
  Rc(std::nullptr_t) noexcept {}
  explicit Rc(T* p) noexcept : p_(p) { retain(); }
  Rc(const Rc& o) noexcept : p_(o.p_) { retain(); }
  Rc(Rc&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  template <class U>
  Rc(const Rc<U>& o) noexcept : p_(o.get()) { retain(); }
  ~Rc() { release(); }

  Rc& operator=(const Rc& o) noexcept {
    Rc(o).swap(*this);
    return *this;
  }
  Rc& operator=(Rc&& o) noexcept {
    Rc(std::move(o)).swap(*this);
    return *this;
  }
  void swap(Rc& o) noexcept { std::swap(p_, o.p_); }
  void reset() noexcept { Rc().swap(*this); }

  T* get() const noexcept { return p_; }
  T& operator*() const noexcept { return *p_; }
  T* operator->() const noexcept { return p_; }
  explicit operator bool() const noexcept { return p_ != nullptr; }
  // True when this is the only handle: the object may then be changed in place.
  bool unique() const noexcept { return p_ && p_->refs_ == 1; }
  // A handle on `p` that took no count, for a holder that never releases it
  // (see `BorrowedStr`).
  static Rc uncounted(T* p) noexcept {
    Rc handle;
    handle.p_ = p;
    return handle;
  }

  friend bool operator==(const Rc& a, const Rc& b) noexcept { return a.p_ == b.p_; }

 private:
  void retain() const noexcept {
    if (p_) ++p_->refs_;
  }
  void release() noexcept {
    if (p_ && --p_->refs_ == 0) destroy(p_);
    p_ = nullptr;
  }
  // Out of line, so that a release, which mostly only counts down, stays
  // small enough to be inlined wherever a handle dies.
  [[gnu::noinline]] static void destroy(T* p) noexcept { delete p; }
  T* p_ = nullptr;
};

template <class T, class... Args>
Rc<T> make_rc(Args&&... args) {
  return Rc<T>(new T(std::forward<Args>(args)...));
}

}  // namespace vek
