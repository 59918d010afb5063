// `_pyvek_testing`: internal hooks that let the Python test suite look inside
// the native core (version tokens, order, ...). Not a public interface.
#include <nanobind/nanobind.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "testing/cache_hooks.h"
#include "testing/range_hooks.h"
#include "testing/resolver_hooks.h"

#include "testing/reader_hooks.h"
#include "version/version.h"

namespace nb = nanobind;

namespace {

// A failed parse (an empty optional) becomes a ValueError carrying the kInvalidVersionToken text;
// every hook below parses through here.
vek::VekVersion version_or_raise(std::string_view text) {
  auto v = vek::VekVersion::parse_from_string(text);
  if (!v) throw nb::value_error(std::string(vek::kInvalidVersionToken).c_str());
  return *v;
}

// (subtokens of each token as (text, number-or-None) pairs, separators, text form)
nb::tuple version_parts(std::string_view text) {
  const vek::VekVersion v = version_or_raise(text);
  nb::list tokens;
  nb::list token;
  const auto subs = v.subtokens();
  // Subtokens come as one flat run; each one after the first that starts a token closes the
  // current list and opens the next, so even an empty run yields one empty token list.
  for (size_t k = 0; k < subs.size(); ++k) {
    if (k > 0 && subs[k].starts_token) {
      tokens.append(token);
      token = nb::list();
    }
    nb::object number = subs[k].has_number ? nb::object(nb::int_(subs[k].number)) : nb::none();
    token.append(nb::make_tuple(nb::str(v.subtoken_text(subs[k]).data(), subs[k].length), number));
  }
  tokens.append(token);
  nb::list seps;
  // Separators are returned as integer code points.
  for (char32_t c : v.separators()) seps.append(static_cast<uint32_t>(c));
  return nb::make_tuple(tokens, seps, v.to_string());
}

// Collapses a three-way result to -1, 0 or 1 for Python.
int sign(std::strong_ordering c) { return c < 0 ? -1 : c > 0 ? 1 : 0; }

int compare_versions(std::string_view a, std::string_view b) {
  // Both texts are parsed first, so either being invalid raises ValueError.
  return sign(version_or_raise(a) <=> version_or_raise(b));
}

}  // namespace

NB_MODULE(_pyvek_testing, m) {
  m.def("version_parts", &version_parts);
  m.def("compare_versions", &compare_versions);
  m.def("versions_equal", [](std::string_view a, std::string_view b) {
    return version_or_raise(a) == version_or_raise(b);
  });
  m.def("bump_version", [](std::string_view text) { return version_or_raise(text).bump().to_string(); });
  // The order of `a` against `b`, each replaced by its successor when asked.
  m.def("compare_successors", [](std::string_view a, bool bump_a, std::string_view b, bool bump_b) {
    const vek::VekVersion va = version_or_raise(a), vb = version_or_raise(b);
    // Each side is bumped only when its flag is set, then compared as compare_versions does.
    return sign((bump_a ? va.bump() : va) <=> (bump_b ? vb.bump() : vb));
  });
  // The range, resolver, cache and reader hooks all register on this same module.
  vek::testing::register_range_hooks(m);
  vek::testing::register_range_bench(m);
  register_resolver_hooks(m);
  vek::testing::register_cache_hooks(m);

  pyvek_testing::register_reader_hooks(m);
}
