/*
 * Binds versions, ranges, bounds, the range syntax and requirements to Python so that tests can
 * drive them directly. Version texts go through `version_of`, which raises ValueError on a bad
 * text. Bounds cross the boundary as (kind, version text) tuples: `bound_tuple` builds them and
 * `bound_of` reads them back. Range and Requirement objects are built by parsing their text into
 * nanobind's storage. The free functions report syntax matches, merges and requirement lists as
 * plain strings and dicts.
 */
#include "testing/range_hooks.h"

#include <nanobind/operators.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include "base/fault.h"
#include "resolver/requirement.h"
#include "version/range.h"
#include "version/range_syntax.h"

namespace nb = nanobind;

namespace vek::testing {
namespace {

VekVersion version_of(std::string_view text) {
  auto v = VekVersion::parse_from_string(text);
  // The error message is the invalid-version token text, so Python sees the same wording the
  // parser uses.
  if (!v) throw nb::value_error(std::string(kInvalidVersionToken).c_str());
  return *std::move(v);
}

// A bound as Python sees it: ("unbounded", None), ("inclusive", "1.2") ...
using BoundTuple = std::tuple<std::string, std::optional<std::string>>;

// An unbounded side carries no version; a finite one carries the version's text.
BoundTuple bound_tuple(const Bound& b) {
  switch (b.kind) {
    case BoundKind::Unbounded: return {"unbounded", std::nullopt};
    case BoundKind::Inclusive: return {"inclusive", b.version.to_string()};
    case BoundKind::Exclusive: return {"exclusive", b.version.to_string()};
  }
  // Reached only by a kind that none of the cases above handles.
  VEK_UNREACHABLE("bound kind");
}

// The kind is checked before the version, so ("unbounded", "1.2") ignores the text. ("inclusive",
// None) raises the needs-a-version error. ("open", "1") raises the kind error, but ("open", None)
// also raises the needs-a-version error.
Bound bound_of(const BoundTuple& t) {
  const auto& [kind, version] = t;
  if (kind == "unbounded") return Bound::unbounded();
  if (!version) throw nb::value_error("a finite bound needs a version");
  if (kind == "inclusive") return Bound::inclusive(version_of(*version));
  if (kind == "exclusive") return Bound::exclusive(version_of(*version));
  throw nb::value_error("bound kind is unbounded, inclusive or exclusive");
}

// The pattern's named groups of the form that read a piece, with their
// texts (None for a group that took no part in the match).
nb::dict syntax_groups(const RangeSyntaxMatch& m) {
  // Only the groups of the matched form become keys. For example, a LowerBound match yields
  // exactly `lower_bound_prefix`, `lower_version` and `lower_bound_suffix`.
  nb::dict g;
  const auto text = [](const std::optional<std::string_view>& v) -> nb::object {
    return v ? nb::object(nb::str(v->data(), v->size())) : nb::none();
  };
  // An empty prefix is reported as None, the same as a group that took no part in the match.
  const auto prefix = [&](std::string_view p) {
    return text(p.empty() ? std::nullopt : std::optional(p));
  };
  // The suffix group is "+" or the empty string, never None.
  const auto plus = [](bool p) { return nb::str(p ? "+" : ""); };
  switch (m.form) {
    case RangeForm::Version:
      g["version"] = text(m.lower.version);
      break;
    case RangeForm::ExactVersion:
      g["exact_version_group"] = text(m.lower.version);
      break;
    case RangeForm::InclusiveBound:
      g["inclusive_lower_version"] = text(m.lower.version);
      g["inclusive_upper_version"] = text(m.upper.version);
      break;
    case RangeForm::LowerBound:
      g["lower_bound_prefix"] = prefix(m.lower.prefix);
      g["lower_version"] = text(m.lower.version);
      g["lower_bound_suffix"] = plus(m.lower.plus);
      break;
    case RangeForm::UpperBound:
      g["upper_bound_prefix"] = prefix(m.upper.prefix);
      g["upper_version"] = text(m.upper.version);
      break;
    case RangeForm::RangeAsc:
      g["range_lower_asc_prefix"] = prefix(m.lower.prefix);
      g["range_lower_asc_version"] = text(m.lower.version);
      g["range_lower_asc_suffix"] = plus(m.lower.plus);
      g["range_upper_asc_prefix"] = prefix(m.upper.prefix);
      g["range_upper_asc_version"] = text(m.upper.version);
      break;
    case RangeForm::RangeDesc:
      g["range_upper_desc_prefix"] = prefix(m.upper.prefix);
      g["range_upper_desc_version"] = text(m.upper.version);
      g["range_lower_desc_prefix"] = prefix(m.lower.prefix);
      g["range_lower_desc_version"] = text(m.lower.version);
      break;
  }
  return g;
}

// None when the merge gives no requirement.
std::optional<std::string> text_of(const std::optional<Requirement>& r) {
  if (!r) return std::nullopt;
  return r->to_string();
}

// The dict has five keys. `conflict` holds the two clashing requirements as texts, or None.
// `by_name` maps each input's name to the text of the list's requirement under that name.
nb::dict requirement_list(const std::vector<std::string>& texts) {
  std::vector<Requirement> input;
  for (const auto& t : texts) input.push_back(Requirement::parse(t));
  const RequirementList list = RequirementList::build(std::vector<Requirement>(input));  // `input` is read below
  nb::dict out;
  if (const auto& c = list.conflict()) {
    out["conflict"] = nb::make_tuple(c->first.to_string(), c->second.to_string());
  } else {
    out["conflict"] = nb::none();
  }
  std::vector<std::string> merged, names, conflict_names;
  for (const auto& r : list.requirements()) merged.push_back(r.to_string());
  for (const auto& n : list.names()) names.push_back(n.str());
  for (const auto& n : list.conflict_names()) conflict_names.push_back(n.str());
  out["requirements"] = merged;
  out["names"] = names;
  out["conflict_names"] = conflict_names;
  nb::dict by_name;
  // Inputs that share a name write the same key, so `by_name` has one entry per distinct name. A
  // name the list cannot find is skipped.
  for (const auto& r : input) {
    const std::string_view name = r.name().view();
    if (const Requirement* found = list.find(name)) by_name[nb::str(name.data(), name.size())] = found->to_string();
  }
  out["by_name"] = by_name;
  return out;
}

}  // namespace

void register_range_hooks(nb::module_& m) {
  // Registered first, so that a UsageFault or InternalFault thrown in any binding below reaches
  // Python as these exception types.
  nb::exception<UsageFault>(m, "UsageFault");
  nb::exception<InternalFault>(m, "InternalFault");

  // The constructor parses into nanobind's storage with placement new. A parse failure surfaces as
  // the exception the parser throws.
  nb::class_<VersionRange>(m, "Range")
      .def("__init__", [](VersionRange* self, std::string_view text) { new (self) VersionRange(VersionRange::parse(text)); })
      .def_static("any", &VersionRange::any)
      .def_static("from_intervals",
                  [](const std::vector<std::pair<BoundTuple, BoundTuple>>& list) {
                    // Each pair is read through `bound_of`, so a bad tuple raises ValueError
                    // before any range is built.
                    std::vector<Interval> intervals;
                    for (const auto& [lower, upper] : list) intervals.push_back(Interval{bound_of(lower), bound_of(upper)});
                    return VersionRange::from_intervals(std::move(intervals));
                  })
      .def("intervals",
           [](const VersionRange& r) {
             std::vector<std::pair<BoundTuple, BoundTuple>> out;
             for (const Interval& iv : r.intervals()) out.emplace_back(bound_tuple(iv.lower), bound_tuple(iv.upper));
             return out;
           })
      .def("is_any", &VersionRange::is_any)
      .def("contains", [](const VersionRange& r, std::string_view v) { return r.contains(version_of(v)); })
      .def("intersects", &VersionRange::intersects)
      .def("issuperset", &VersionRange::issuperset)
      .def("intersection", &VersionRange::intersection)
      .def("union", &VersionRange::union_)
      .def("inverse", &VersionRange::inverse)
      .def("difference", &VersionRange::difference)
      .def("same_object", &VersionRange::same_object)
      .def(nb::self == nb::self)
      .def("__hash__", [](const VersionRange& r) { return std::hash<std::string>{}(r.to_string()); })
      .def("__str__", &VersionRange::to_string)
      .def("__repr__", [](const VersionRange& r) { return "Range('" + r.to_string() + "')"; });

  m.def("range_syntax",
        [](std::string_view piece) -> std::optional<std::pair<std::string, nb::dict>> {
          // No form reads the piece, so Python gets None.
          const auto match = match_range_piece(piece);
          if (!match) return std::nullopt;
          return std::pair{std::string(range_form_name(match->form)), syntax_groups(*match)};
        },
        "The form of the range syntax that reads `piece` and the pattern groups it captures, or None.");
  // A single piece reads as exactly one interval, returned as a pair of bound tuples.
  m.def("range_piece_interval", [](std::string_view piece) {
    const Interval iv = parse_version_range(piece);
    return std::pair{bound_tuple(iv.lower), bound_tuple(iv.upper)};
  });

  // Like Range, a Requirement is built by parsing its text. `sep` is returned as a one-character
  // string.
  nb::class_<Requirement>(m, "Requirement")
      .def("__init__", [](Requirement* self, std::string_view text) { new (self) Requirement(Requirement::parse(text)); })
      .def_prop_ro("sep", [](const Requirement& r) { return std::string(1, r.sep()); })
      .def_prop_ro("name", [](const Requirement& r) { return r.name().str(); })
      .def_prop_ro("range", [](const Requirement& r) { return r.range(); })
      .def_prop_ro("weak", &Requirement::weak)
      .def_prop_ro("conflict", &Requirement::conflict)
      .def("merged", [](const Requirement& a, const Requirement& b) { return Requirement::merged(a, b); })
      .def("shares_parts_with",
           [](const Requirement& a, const Requirement& b) {
             // Two ranges count as shared only when both exist and are the same object, or when
             // both are absent. A present range against an absent one gives false.
             const bool same_range = a.range() && b.range() ? a.range()->same_object(*b.range())
                                                            : a.range().has_value() == b.range().has_value();
             // Identity of the name objects is required as well, not just equal texts.
             return a.name().same_object(b.name()) && same_range;
           })
      .def(nb::self == nb::self)
      .def("__str__", &Requirement::to_string)
      .def("__repr__", [](const Requirement& r) { return "Requirement('" + r.to_string() + "')"; });

  // Both texts are parsed first, so a bad text raises before any merge.
  m.def("merged_text", [](std::string_view a, std::string_view b) {
    return text_of(Requirement::merged(Requirement::parse(a), Requirement::parse(b)));
  });
  m.def("requirement_list", &requirement_list,
        "RequirementList of the parsed texts: conflict pair, requirements, names, conflict_names, by_name.");
  // Reports the calling thread's cache size, to be read together with `set_parse_cache_limit`.
  m.def("parse_cache_size", &Requirement::parse_cache_size);
}

}  // namespace vek::testing
