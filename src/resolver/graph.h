// File: graph.h
//
// `DepGraph` records which families the chosen variants of a solved phase
// require: nodes are family names, an edge a -> b says that a's chosen variant
// requires b. It answers two questions:
//
//   find_cycle()               a cycle, listed from the family whose revisit
//                              closed it, or nothing. The search visits names
//                              in byte-wise order, depth first.
//   dependency_order(requested)  every node once, each after every node that
//                              it reaches. Among the dependencies still
//                              waiting, the one earliest in the work list
//                              (requested names in request order, then the
//                              other nodes by name) comes first.
//
// Example (requested: app):
//   app -> lib, app -> zlib, lib -> zlib    order: zlib, lib, app
//   a -> b, b -> c, c -> b                  cycle: b, c
//
// Every walk uses an explicit stack, so a chain of any length fits. The
// ordering is the following procedure, computed without its cost of nodes x
// graph size:
//
//   work list W; while W is not empty: c = W[0]; if c is placed, drop it;
//   else if some W[i], i >= 1, is reachable from c, move the first such to
//   the front; else place c and drop it.
//
// The graph lives for one finalisation; it is not shared.
#pragma once

#include <cstdint>
#include <span>
#include <optional>
#include <vector>

#include "base/position_index.h"
#include "base/shared_str.h"

namespace vek {

class DepGraph {
 public:
  // Nodes are numbered from 0 in the order they were first added.
  using NodeId = uint32_t;

  // Adds `name` as a node (no effect when present); its number.
  NodeId add_node(const SharedStr& name);
  // Adds both names as nodes and the edge, once.
  void add_edge(const SharedStr& from, const SharedStr& to) { add_edge(add_node(from), to); }
  void add_edge(NodeId from, const SharedStr& to);

  // The first cycle met, or an empty array.
  std::vector<SharedStr> find_cycle() const;
  // Every node once, in dependency order. `requested` may hold names that are
  // not nodes, and names more than once. The graph must have no cycle.
  std::vector<SharedStr> dependency_order(std::span<const SharedStr> requested) const;
  std::vector<NodeId> dependency_order_of_nodes(std::span<const SharedStr> requested) const;
  std::optional<NodeId> find(const SharedStr& name) const;

 private:
  // A node's edges are told apart by scanning its targets up to this many;
  // past that, every edge of the node is filed in `edge_index_`.
  static constexpr size_t kScannedTargets = 32;

  // Each node's rank in ascending name order.
  const std::vector<uint32_t>& name_ranks() const;
  // Every node, each before its targets (no cycles).
  std::vector<NodeId> topological_order() const;
  // Files the edge in `edge_index_`: false when it was there.
  bool index_edge(NodeId from, NodeId to);

  std::vector<SharedStr> names_;
  PositionIndex ids_;  // of `names_`
  std::vector<std::vector<NodeId>> targets_;  // in the order the edges were added
  // The edges of nodes with many targets, as (from << 32 | to), and an index
  // of them.
  std::vector<uint64_t> edges_;
  PositionIndex edge_index_;
  // See `name_ranks`: both searches sort by name, once.
  mutable std::vector<uint32_t> name_ranks_;
};

}  // namespace vek
