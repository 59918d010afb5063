/*
 * Exposes to Python, through nanobind, a name type made from text, a name numbering with its
 * `number` and `find` methods, and the setter and default of this thread's parse cache limit.
 */
#include "testing/cache_hooks.h"

#include <nanobind/stl/optional.h>
#include <nanobind/stl/string_view.h>

#include "base/name_numbering.h"
#include "resolver/requirement.h"

namespace vek::testing {

void register_cache_hooks(nanobind::module_& m) {
  nanobind::class_<SharedStr>(m, "Name").def(nanobind::init<std::string_view>());
  nanobind::class_<NameNumbering>(m, "NameNumbering")
      .def(nanobind::init<>())
      .def("number", &NameNumbering::number)
      .def("find", &NameNumbering::find);
  m.def("set_parse_cache_limit", &Requirement::set_parse_cache_limit, nanobind::arg("limit"),
        "Sets the entry limit of this thread's cache of parsed requirement texts.");
  m.attr("DEFAULT_PARSE_CACHE_LIMIT") = Requirement::kDefaultParseCacheLimit;
}

}  // namespace vek::testing
