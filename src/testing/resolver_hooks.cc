// Test hooks into the resolver core: a whole resolve over plain Python data,
// the package repository's loading rules, and the dependency graph.
#include "testing/resolver_hooks.h"

#include <nanobind/stl/function.h>
#include <nanobind/stl/optional.h>
#include <nanobind/stl/pair.h>
#include <nanobind/stl/string.h>
#include <nanobind/stl/string_view.h>
#include <nanobind/stl/tuple.h>
#include <nanobind/stl/vector.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <memory>

#include "base/fault.h"
#include "resolver/graph.h"
#include "resolver/package_table.h"
#include "resolver/solver.h"

namespace nb = nanobind;

namespace {

using Texts = std::vector<std::string>;
// (version, requires, variants) of one package version.
using VersionTuple = std::tuple<std::string, Texts, std::vector<Texts>>;
// (name, version, requires, variants)
using PackageTuple = std::tuple<std::string, std::string, Texts, std::vector<Texts>>;

// Copies both lists into shared immutable storage, so the package version holds its own copies and
// not the vectors converted from Python.
vek::PackageData record(const Texts& base, const std::vector<Texts>& variants) {
  return vek::PackageData{std::make_shared<const Texts>(base), std::make_shared<const std::vector<Texts>>(variants)};
}

// A fault becomes a ValueError "fault: <text>", so that tests can read it.
template <class F>
auto faults_as_errors(F&& f) {
  // Only vek::Fault is translated; other exceptions pass through. The lambda's result is returned
  // as is, so every return path of a call site's lambda must yield one type (nb::tuple in resolve,
  // nb::list in repo_queries).
  try {
    return f();
  } catch (const vek::Fault& fault) {
    throw nb::value_error(("fault: " + std::string(fault.what())).c_str());
  }
}

// Wraps a Python callable as a Loader: it gets the family name and the range text, or None without
// a range, and must return a list of (version, requires, variants) tuples, each becoming a
// PackageVersion of that family.
vek::Loader python_loader(nb::callable load) {
  return [load = std::move(load)](std::string_view family, const std::optional<vek::VersionRange>& range) {
    // The range goes to Python in its printed range syntax, not as an object.
    nb::object range_text = range ? nb::object(nb::str(range->to_string().c_str())) : nb::none();
    auto versions = nb::cast<std::vector<VersionTuple>>(load(nb::str(family.data(), family.size()), range_text));
    vek::LoadedFamily loaded;
    for (auto& [version, base, variants] : versions) {
      loaded.push_back(std::make_shared<const vek::PackageVersion>(std::string(family), version, record(base, variants)));
    }
    return loaded;
  };
}

// A whole resolve. Returns (status, resolved, ephemerals, description,
// num_iterations, num_failed_phases, max_stack_depth, milliseconds), where
// status is the solver's status text, "ScopeError" (with its text as
// description) or "duplicate", and the time is that of building the solver and
// searching (the packages already converted).
nb::tuple resolve(const Texts& requests, const std::vector<PackageTuple>& packages, bool intersection_priority,
                  std::optional<nb::callable> load_family, std::optional<nb::callable> step_hook) {
  return faults_as_errors([&] {
    vek::PackageTable::Builder builder;
    for (const auto& [name, version, base, variants] : packages) {
      builder.add(std::make_shared<const vek::PackageVersion>(name, version, record(base, variants)));
    }
    vek::PackageTable::Built supplied = std::move(builder).build();
    // A repeated family and version among the supplied packages stops here, before any solver
    // exists: the description is "family-version", the lists are empty, and the counters and time
    // are zero.
    if (const auto& duplicate = supplied.duplicate) {
      return nb::make_tuple("duplicate", nb::list(), nb::list(), duplicate->family + "-" + duplicate->version, 0, 0, 0,
                            0.0);
    }
    // Without load_family an empty Loader is passed, so the repository has only the supplied
    // packages.
    auto repo = vek::PackageRepo::create(std::move(supplied.table),
                                         load_family ? python_loader(*load_family) : vek::Loader());

    // The clock starts after the table is built, so the time covers request parsing, solver
    // construction and the search.
    const auto start = std::chrono::steady_clock::now();
    std::vector<vek::Requirement> parsed;
    for (const std::string& text : requests) parsed.push_back(vek::Requirement::parse(text));
    auto built = vek::Solver::new_with_options(std::move(parsed), repo, intersection_priority);
    // Construction can yield a ScopeError in place of a solver; it is reported with its text and
    // zero counters and time, and solve is never called.
    if (auto* error = std::get_if<vek::ScopeError>(&built)) {
      return nb::make_tuple("ScopeError", nb::list(), nb::list(), error->to_string(), 0, 0, 0, 0.0);
    }
    vek::Solver& solver = std::get<vek::Solver>(built);
    // The Python hook is copied into the closure and called with no arguments.
    if (step_hook) solver.set_step_hook([hook = *step_hook] { hook(); });
    solver.solve();
    const std::chrono::duration<double, std::milli> elapsed = std::chrono::steady_clock::now() - start;

    nb::list resolved;
    nb::list ephemerals;
    // When resolved_packages() is null both lists stay empty; otherwise each scope adds its solved
    // variant as (name, version, index or None) if it has one, and separately its request text
    // when the scope is ephemeral and the request is not a conflict.
    if (const auto* scopes = solver.resolved_packages()) {
      for (const auto& scope : *scopes) {
        if (auto variant = scope.get_solved_variant()) {
          nb::object index = variant->index() ? nb::object(nb::int_(*variant->index())) : nb::none();
          resolved.append(nb::make_tuple(variant->name().str(), variant->version().to_string(), index));
        }
        const auto& request = scope.package_request();
        if (scope.is_ephemeral() && request && !request->conflict()) ephemerals.append(request->to_string());
      }
    }
    return nb::make_tuple(std::string(vek::status_text(solver.status())), resolved, ephemerals,
                          solver.failure_description(), solver.num_iterations(), solver.num_failed_phases(),
                          solver.max_stack_depth(), elapsed.count());
  });
}

// Runs `get_family` queries against a repository with `preloaded` families
// and an optional loader. Returns, per query, None (absent) or (object
// number, version texts): equal numbers mean the same family object.
nb::list repo_queries(const std::vector<std::pair<std::string, std::vector<std::string>>>& preloaded,
                      const std::vector<std::pair<std::string, std::optional<std::string>>>& queries,
                      std::optional<nb::callable> load_family) {
  // Preloaded versions carry empty package data; only their family and version matter to the
  // queries.
  return faults_as_errors([&] {
    vek::PackageTable::Builder builder;
    for (const auto& [name, versions] : preloaded) {
      for (const auto& version : versions) {
        builder.add(std::make_shared<const vek::PackageVersion>(name, version, vek::PackageData::empty()));
      }
    }
    vek::PackageTable::Built supplied = std::move(builder).build();
    // As `solve` does: a table with a duplicate is reported, never searched.
    if (supplied.duplicate) throw nb::value_error("duplicate preloaded version");
    auto repo = vek::PackageRepo::create(std::move(supplied.table),
                                         load_family ? python_loader(*load_family) : vek::Loader());
    // Families met so far, in first-seen order; a family's position here is its reported number.
    // Example: queries a, b, a that return family objects X, Y, X report 0, 1, 0.
    std::vector<vek::Rc<vek::FamilyVersions>> seen;
    nb::list out;
    for (const auto& [name, range_text] : queries) {
      std::optional<vek::VersionRange> range;
      // A None range text leaves the query without a range.
      if (range_text) range = vek::VersionRange::parse(*range_text);
      vek::Rc<vek::FamilyVersions> family = repo->get_family(name, range);
      if (!family) {
        out.append(nb::none());
        continue;
      }
      // The position of an equal handle, or seen.size() when none matches, in which case the
      // family is appended and takes that new number.
      size_t number = std::find(seen.begin(), seen.end(), family) - seen.begin();
      if (number == seen.size()) seen.push_back(family);
      nb::list versions;
      for (const auto& entry : family->entries()) versions.append(entry->version);
      out.append(nb::make_tuple(number, versions));
    }
    return out;
  });
}

// A graph of named nodes: the nodes listed, then the ends of the edges as
// they come.
struct NamedGraph {
  // A deque keeps earlier names in place as new ones are appended, so the references the graph
  // holds stay valid.
  std::deque<vek::SharedStr> names;  // the graph borrows them
  vek::DepGraph graph;
  std::map<std::string, vek::DepGraph::NodeId> ids;

  // Listed nodes take ids 0, 1, ... in list order, and unseen edge ends take the next ids.
  // Example: nodes [a], edges [(b, a), (a, c)] give a=0, b=1, c=2 and targets [[2], [0], []].
  // add_edges runs once per node up to the highest id an edge reached, with that node's targets in
  // edge order; with no edges it never runs.
  NamedGraph(const std::vector<std::string>& nodes, const std::vector<std::pair<std::string, std::string>>& edges) {
    for (const auto& node : nodes) id(node);
    std::vector<std::vector<vek::DepGraph::NodeId>> targets;
    for (const auto& [from, to] : edges) {
      const vek::DepGraph::NodeId a = id(from);
      const vek::DepGraph::NodeId b = id(to);
      // Grown after both ends have ids, so targets[a] exists even when this edge introduced a.
      targets.resize(graph.size());
      targets[a].push_back(b);
    }
    for (vek::DepGraph::NodeId node = 0; node < targets.size(); ++node) graph.add_edges(node, targets[node]);
  }
  vek::DepGraph::NodeId id(const std::string& name) {
    // The next id is offered; a name already present keeps its id and adds no node, so repeated
    // names are harmless.
    const auto [at, fresh] = ids.try_emplace(name, static_cast<vek::DepGraph::NodeId>(graph.size()));
    if (fresh) {
      const vek::SharedStr& node_name = names.emplace_back(name);
      graph.add_node(node_name, node_name.order_key());
    }
    return at->second;
  }
  std::vector<std::string> texts_of(const std::vector<vek::DepGraph::NodeId>& nodes) const {
    std::vector<std::string> out;
    for (const vek::DepGraph::NodeId node : nodes) out.push_back(graph.name(node).str());
    return out;
  }
};

}  // namespace

// Only intersection_priority, load_family and step_hook are keyword-only, and all three default to
// off.
void register_resolver_hooks(nb::module_& m) {
  m.def("resolve", &resolve, nb::arg("requests"), nb::arg("packages"), nb::kw_only(),
        nb::arg("intersection_priority") = false, nb::arg("load_family") = nb::none(),
        nb::arg("step_hook") = nb::none());
  m.def("repo_queries", &repo_queries, nb::arg("preloaded"), nb::arg("queries"), nb::arg("load_family") = nb::none());
  // The hash that groups the packages passed up front by family.
  m.def("family_hash", [](std::string_view name) { return vek::PackageTable::hash_family(name); });
  m.def("find_cycle", [](const std::vector<std::string>& nodes,
                         const std::vector<std::pair<std::string, std::string>>& edges) {
    const NamedGraph named(nodes, edges);
    // The cycle's node ids are turned back into names, in the order the graph gives them.
    return named.texts_of(named.graph.find_cycle());
  });
  m.def("dependency_order", [](const std::vector<std::string>& nodes,
                               const std::vector<std::pair<std::string, std::string>>& edges,
                               const std::vector<std::string>& requested) {
    const NamedGraph named(nodes, edges);
    std::vector<vek::DepGraph::NodeId> ids;
    for (const auto& name : requested) {
      // Requested names that are not nodes of the graph are skipped silently.
      if (const auto at = named.ids.find(name); at != named.ids.end()) ids.push_back(at->second);
    }
    return named.texts_of(named.graph.dependency_order(ids));
  });
}
