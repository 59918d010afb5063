/*
 * Throws each fault kind out of line, moving its text into the exception.
 */
#include "base/fault.h"

#include <utility>

namespace vek {

void usage_fault(std::string message) { throw UsageFault(std::move(message)); }

void internal_fault(std::string message) { throw InternalFault(std::move(message)); }

}  // namespace vek
