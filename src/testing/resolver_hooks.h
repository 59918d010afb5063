// Registers the resolver's test hooks on the `_pyvek_testing` module.
#pragma once

#include <nanobind/nanobind.h>

void register_resolver_hooks(nanobind::module_& m);
