// File: graph.h
//
// `DepGraph` records which families the chosen variants of a solved phase
// require: nodes are families, an edge a -> b says that a's chosen variant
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
// Nodes are numbers, given in the order the nodes are added, each with its
// family's name, which is read only to order the nodes (both questions visit
// by name), and then only where the names' order keys tie. The graph borrows
// the names: whoever adds a node keeps its name alive for as long as the
// graph. A node's edges are added at once, and all edges are kept in one
// array, a run per node. Neither answer depends on the order in which nodes,
// or a node's edges, are added: both visit by name or by work-list
// position.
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
#include <vector>

#include "base/shared_str.h"

namespace vek {

class DepGraph {
 public:
  using NodeId = uint32_t;

  // Adds a node; its number. Names are distinct. `order_key` is the name's
  // (see `SharedStr::order_key`), which the caller may have at hand.
  NodeId add_node(const SharedStr& name, uint64_t order_key);
  // Adds the edges from `from` to each of `targets`, which are nodes: all of
  // `from`'s edges, in one call per node. An edge given twice changes
  // nothing.
  void add_edges(NodeId from, std::span<const NodeId> targets);

  size_t size() const noexcept { return names_.size(); }
  const SharedStr& name(NodeId node) const noexcept { return *names_[node]; }

  // The first cycle met, or an empty array.
  std::vector<NodeId> find_cycle() const;
  // Every node once, in dependency order. `requested` may hold nodes more
  // than once. The graph must have no cycle.
  std::vector<NodeId> dependency_order(std::span<const NodeId> requested) const;

 private:
  std::span<const NodeId> targets(NodeId node) const noexcept {
    return std::span(targets_).subspan(runs_[node].start, runs_[node].size);
  }
  // Every node, in ascending name order.
  const std::vector<NodeId>& nodes_by_name() const;
  // Every node, each before its targets; with a cycle, only the nodes that
  // no cycle reaches.
  const std::vector<NodeId>& topological_order() const;

  std::vector<const SharedStr*> names_;
  std::vector<uint64_t> order_keys_;  // by node
  // Every node's targets, in the order given: a run per node, the runs in
  // the order the nodes got their edges.
  struct Run {
    uint32_t start = 0;
    uint32_t size = 0;
  };
  std::vector<Run> runs_;  // by node
  std::vector<NodeId> targets_;
  // See `nodes_by_name` and `topological_order`: both questions use them,
  // made once.
  mutable std::vector<NodeId> nodes_by_name_;
  mutable std::vector<NodeId> topological_order_;
  mutable bool ordered_ = false;
};

}  // namespace vek
