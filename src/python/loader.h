// File: loader.h
//
// The bridge between the resolver's family loader and the Python callback
// `load_family`. The callback is asked once per family (within the caching
// rules of the repository) as `load_family(name)` or, when its signature asks
// for it, `load_family(name, version_range=text_or_None)`.
//
// Failures of the callback never cross the resolver: the first one is
// recorded as a message in the solve's error slot, and from then on every
// family reads as absent without calling Python again. The one exception is a
// `BaseException` that is not an `Exception` (KeyboardInterrupt, SystemExit):
// it stops the solve and reaches the caller of `solve` unchanged.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include <optional>
#include <string>

#include "resolver/context.h"

namespace pyvek {

namespace nb = nanobind;

// The loader error slot of one solve: empty until the first loader failure.
using LoadErrorSlot = std::shared_ptr<std::optional<std::string>>;

// Whether `callback` is called with the `version_range` keyword: true when it
// has a parameter of that name or a ** parameter. Never fails; a callback whose
// signature cannot be inspected is called with the name only.
bool accepts_range(nb::handle callback);

vek::Loader make_loader(nb::object callback, bool accepts_range, LoadErrorSlot load_error);

}  // namespace pyvek
