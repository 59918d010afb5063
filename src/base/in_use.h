// File: in_use.h
//
// `InUseFlag` marks a shared, changeable object (the package repository's
// table, the variant-list cache, a lazily built entry) as taken for the length
// of one operation. The resolver is single-threaded, so this is no lock: it
// catches re-entrant use, which would mean that an operation on the object
// reached the same object again half-way through. Taking a flag that is taken
// is an internal fault.
//
// Example:
//   InUseFlag flag;
//   {
//     InUseGuard guard(flag, "variant cache already in use");
//     ...                          // a nested guard on `flag` would fault here
//   }                              // released, also when an exception leaves
#pragma once

#include "base/fault.h"

namespace vek {

class InUseFlag {
 public:
  bool taken() const noexcept { return taken_; }

 private:
  friend class InUseGuard;
  bool taken_ = false;
};

class InUseGuard {
 public:
  InUseGuard(InUseFlag& flag, const char* fault_text) : flag_(flag) {
    if (flag_.taken_) internal_fault(fault_text);
    flag_.taken_ = true;
  }
  ~InUseGuard() { flag_.taken_ = false; }
  InUseGuard(const InUseGuard&) = delete;
  InUseGuard& operator=(const InUseGuard&) = delete;

 private:
  InUseFlag& flag_;
};

}  // namespace vek
