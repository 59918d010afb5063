// File: fault.h
//
// Faults stop an operation with a fixed text. Two kinds keep the blame apart:
//   - `UsageFault`: the caller's input cannot be read (a malformed version-range
//     text, an unparsable package version);
//   - `InternalFault`: one of our own invariants broke.
// The Python boundary catches each kind by name and reports one fixed error
// text for either, so the distinction lives in the code only; any other C++
// exception there is not a fault and reaches Python as an exception.
#pragma once

#include <stdexcept>
#include <string>

namespace vek {

class Fault : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class UsageFault : public Fault {
 public:
  using Fault::Fault;
};

class InternalFault : public Fault {
 public:
  using Fault::Fault;
};

[[noreturn]] void usage_fault(std::string message);
[[noreturn]] void internal_fault(std::string message);

}  // namespace vek

// Marks a branch that a correct program never takes; reaching it is an
// internal fault with the given text.
#define VEK_UNREACHABLE(why) ::vek::internal_fault(why)

// Checks an invariant; a violation is an internal fault with the given text.
#define VEK_CHECK(cond, text)                     \
  do {                                            \
    if (!(cond)) ::vek::internal_fault(text);     \
  } while (0)
