#include "testing/cache_hooks.h"

#include "resolver/requirement.h"

namespace vek::testing {

void register_cache_hooks(nanobind::module_& m) {
  m.def("set_parse_cache_limit", &Requirement::set_parse_cache_limit, nanobind::arg("limit"),
        "Sets the entry limit of this thread's cache of parsed requirement texts.");
  m.attr("DEFAULT_PARSE_CACHE_LIMIT") = Requirement::kDefaultParseCacheLimit;
}

}  // namespace vek::testing
