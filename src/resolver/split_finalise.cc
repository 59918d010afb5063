#include "resolver/split_finalise.h"

#include <optional>

#include "base/fault.h"
#include "resolver/graph.h"

namespace vek {

// Scopes before the settled prefix are conflict or ephemeral scopes or hold
// one variant, so the first splittable scope is at or after it. The first
// half is made after the mark, in the memory of the branch it starts.
Split split(SearchState& state) {
  for (uint32_t k = state.settled_prefix; k < state.size(); ++k) {
    const std::optional<SplitPoint> point = state[k].split_point(*state.context());
    if (!point) continue;
    state.mark();
    state.set(k, state[k].head(*point, state.memory()));
    state.settled_prefix = k;
    return {k, *point};
  }
  VEK_UNREACHABLE("an exhausted phase always has a splittable scope");
}

// The graph's nodes are the families of the kept scopes and of their solved
// variants' requirements, numbered as met. Every such family has a scope, so
// the solve has numbered it: the graph borrows the names the numbering
// holds, which no new number moves.
Finalised finalise(SearchState& state) {
  constexpr uint32_t kNone = UINT32_MAX;
  const SolverContext& context = *state.context();
  const uint32_t families_before = context.num_families();
  DepGraph graph;
  std::vector<uint32_t> node_of_family(families_before, kNone);
  // By node, its family's slot; a node met first as a requirement's family
  // gets its slot when that slot comes.
  std::vector<uint32_t> slot_of_node;
  auto node_of = [&](uint32_t family_id) {
    if (family_id >= node_of_family.size()) node_of_family.resize(family_id + 1, kNone);
    uint32_t& node = node_of_family[family_id];
    if (node == kNone) {
      node = graph.add_node(context.family_name(family_id), context.family_order_key(family_id));
      slot_of_node.push_back(kNone);
    }
    return node;
  };
  std::vector<DepGraph::NodeId> targets;
  for (uint32_t i = 0; i < state.size(); ++i) {
    const PackageScope& scope = state[i];
    if (scope.is_conflict()) continue;
    const DepGraph::NodeId node = node_of(state.family_id(i));
    slot_of_node[node] = i;
    if (const PackageVariant* variant = scope.solved_variant()) {
      targets.clear();
      if (!variant->has_fam_conflicts()) {
        // Every family the variant names is one it requires: its list's
        // numbers give them without reading a requirement. The graph's
        // answers do not depend on the order of a node's edges.
        const PackageVariantList& list = scope.slice()->list();
        variant->family_bits().for_each([&](uint32_t number) {
          targets.push_back(node_of(state.family_id(list, number)));
        });
      } else {
        for (const Requirement& requirement : variant->requirements().requirements()) {
          if (!requirement.conflict()) targets.push_back(node_of(state.family_id(requirement.name())));
        }
      }
      graph.add_edges(node, targets);
    }
  }
  VEK_CHECK(context.num_families() == families_before, "a solved phase names only families it has scopes for");

  Finalised result;
  const std::vector<DepGraph::NodeId> cycle = graph.find_cycle();
  if (!cycle.empty()) {
    FailureReason::CyclicDependency reason;
    for (const DepGraph::NodeId node : cycle) {
      VEK_CHECK(slot_of_node[node] != kNone, "no entry found for key");
      const PackageVariant* variant = state[slot_of_node[node]].solved_variant();
      VEK_CHECK(variant, "cycle node is a solved scope");
      reason.nodes.emplace_back(graph.name(node).str(), variant->version());
    }
    result.cycle.emplace(std::move(reason));
    return result;
  }

  std::vector<DepGraph::NodeId> requested;
  for (const Requirement& request : context.request_list().requirements()) {
    const std::optional<uint32_t> family_id = state.find_family(request.name());
    if (family_id && *family_id < node_of_family.size() && node_of_family[*family_id] != kNone) {
      requested.push_back(node_of_family[*family_id]);
    }
  }
  // Each node once, and each scope is one node's.
  for (const DepGraph::NodeId node : graph.dependency_order(requested)) {
    if (const uint32_t i = slot_of_node[node]; i != kNone) result.ordered.push_back(state.take(i));
  }
  return result;
}

}  // namespace vek
