#include "resolver/graph.h"

#include <algorithm>
#include <limits>

namespace vek {

DepGraph::NodeId DepGraph::add_node(const SharedStr& name, uint64_t order_key) {
  names_.push_back(&name);
  order_keys_.push_back(order_key);
  runs_.emplace_back();
  nodes_by_name_.clear();
  ordered_ = false;
  return static_cast<NodeId>(names_.size() - 1);
}

void DepGraph::add_edges(NodeId from, std::span<const NodeId> targets) {
  runs_[from] = Run{static_cast<uint32_t>(targets_.size()), static_cast<uint32_t>(targets.size())};
  targets_.insert(targets_.end(), targets.begin(), targets.end());
  ordered_ = false;
}

const std::vector<DepGraph::NodeId>& DepGraph::nodes_by_name() const {
  if (nodes_by_name_.size() == names_.size()) return nodes_by_name_;
  nodes_by_name_.resize(names_.size());
  for (NodeId i = 0; i < nodes_by_name_.size(); ++i) nodes_by_name_[i] = i;
  sort_by_name(
      std::span(nodes_by_name_), [&](NodeId id) -> const SharedStr& { return *names_[id]; },
      [&](NodeId id) { return order_keys_[id]; });
  return nodes_by_name_;
}

// Depth first from every unvisited node in name order, targets in name order.
// The path is the stack of nodes being visited; a target on it closes a cycle,
// which runs from that target to the top of the path.
std::vector<DepGraph::NodeId> DepGraph::find_cycle() const {
  // Most graphs have none, which the topological order tells without the
  // search by name.
  if (topological_order().size() == size()) return {};
  enum class State : uint8_t { Unvisited, Visiting, Done };
  const size_t n = names_.size();
  const std::vector<NodeId>& by_name = nodes_by_name();
  std::vector<uint32_t> rank(n);
  for (uint32_t r = 0; r < n; ++r) rank[by_name[r]] = r;
  // Every node's targets in name order, one run per node in one array.
  std::vector<uint32_t> start_of(n + 1, 0);
  for (NodeId id = 0; id < n; ++id) start_of[id + 1] = start_of[id] + runs_[id].size;
  std::vector<NodeId> sorted_targets(start_of[n]);
  for (NodeId id = 0; id < n; ++id) {
    const auto run = sorted_targets.begin() + start_of[id];
    const std::span<const NodeId> from = targets(id);
    std::copy(from.begin(), from.end(), run);
    std::sort(run, run + static_cast<ptrdiff_t>(from.size()), [&](NodeId a, NodeId b) { return rank[a] < rank[b]; });
  }

  std::vector<State> state(n, State::Unvisited);
  std::vector<uint32_t> path_position(n);
  struct Frame {
    NodeId node;
    uint32_t next;  // in `sorted_targets`
  };
  std::vector<Frame> path;

  auto enter = [&](NodeId node) {
    state[node] = State::Visiting;
    path_position[node] = static_cast<uint32_t>(path.size());
    path.push_back(Frame{node, start_of[node]});
  };

  for (NodeId start : by_name) {
    if (state[start] != State::Unvisited) continue;
    enter(start);
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.next == start_of[top.node + 1]) {
        state[top.node] = State::Done;
        path.pop_back();
        continue;
      }
      const NodeId target = sorted_targets[top.next++];
      if (state[target] == State::Unvisited) {
        enter(target);
      } else if (state[target] == State::Visiting) {
        std::vector<NodeId> cycle;
        for (size_t i = path_position[target]; i < path.size(); ++i) cycle.push_back(path[i].node);
        return cycle;
      }
    }
  }
  return {};
}

// Ordering. With W's duplicates and non-nodes dropped (they change nothing:
// they are never reachable, or are dropped when they reach the front), the
// procedure in the header is the recursion
//
//   place_after_deps(c): for each x reachable from c and not yet placed, in
//                        work-list order: place_after_deps(x); then place c
//
// run for every name of W in order. (The first reachable name after the front
// is always the first not-yet-placed one reachable from c in W's original
// order: names ahead of c in W are the callers, which c cannot reach without a
// cycle, and moving a name to the front keeps the others in order.) So the
// next call from c is for the unplaced name of least position that c
// reaches, `least(c)`.
//
// `least` is kept per node and recomputed from the node's targets only when
// the name it pointed at has been placed (it only grows: placing never adds
// names). That costs little in layered graphs, but a long chain above a
// frequently placed name would recompute its whole length again and again,
// and a node with many targets would scan them all after every placement;
// a call whose refresh would scan more than a budget of edges lists, once,
// the unplaced names it reaches, sorted, and walks that list instead.
// Everything a placed name reaches is placed, so the listing walk stops at
// placed names.
std::vector<DepGraph::NodeId> DepGraph::dependency_order(std::span<const NodeId> requested) const {
  constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
  const size_t n = names_.size();
  std::vector<uint32_t> position(n, kNone);
  std::vector<NodeId> work;
  work.reserve(n);
  for (const NodeId id : requested) {
    if (position[id] != kNone) continue;
    position[id] = static_cast<uint32_t>(work.size());
    work.push_back(id);
  }
  for (const NodeId id : nodes_by_name()) {
    if (position[id] != kNone) continue;
    position[id] = static_cast<uint32_t>(work.size());
    work.push_back(id);
  }

  std::vector<bool> placed(n, false);
  // least[v]: position of the unplaced name of least position that v
  // reaches (kNone: none), valid while that name is unplaced.
  std::vector<uint32_t> least(n, kNone);
  {
    const std::vector<NodeId>& order = topological_order();
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      for (NodeId t : targets(*it)) least[*it] = std::min({least[*it], position[t], least[t]});
    }
  }
  auto valid = [&](NodeId v) { return least[v] == kNone || !placed[work[least[v]]]; };

  // Brings least[v] up to date, recomputing stale nodes below it first;
  // false when that would scan more than `budget` edges.
  std::vector<std::pair<NodeId, size_t>> stale;
  auto refresh = [&](NodeId v, size_t budget) {
    if (valid(v)) return true;
    stale.assign(1, {v, 0});
    while (!stale.empty()) {
      auto& [node, next_target] = stale.back();
      if (next_target == 0 && valid(node)) {  // refreshed through another path
        stale.pop_back();
        continue;
      }
      const std::span<const NodeId> below = targets(node);
      while (next_target < below.size() && (placed[below[next_target]] || valid(below[next_target]))) {
        ++next_target;
      }
      if (next_target < below.size()) {
        stale.emplace_back(below[next_target], 0);
        continue;
      }
      if (below.size() > budget) return false;
      budget -= below.size();
      uint32_t m = kNone;
      for (NodeId t : below) {
        if (!placed[t]) m = std::min({m, position[t], least[t]});
      }
      least[node] = m;
      stale.pop_back();
    }
    return true;
  };

  struct Frame {
    NodeId node;
    bool listed = false;
    std::vector<NodeId> reachable = {};  // when listed: unplaced names reachable from `node`, by position
    size_t next = 0;
  };
  std::vector<Frame> frames;
  std::vector<uint32_t> seen_mark(n, 0);
  uint32_t walk_id = 0;
  std::vector<NodeId> walk_stack;

  auto list_reachable = [&](Frame& frame) {
    ++walk_id;
    walk_stack.clear();
    for (NodeId t : targets(frame.node)) {
      if (!placed[t]) walk_stack.push_back(t);
    }
    while (!walk_stack.empty()) {
      const NodeId at = walk_stack.back();
      walk_stack.pop_back();
      if (seen_mark[at] == walk_id) continue;
      seen_mark[at] = walk_id;
      frame.reachable.push_back(at);
      for (NodeId t : targets(at)) {
        if (!placed[t] && seen_mark[t] != walk_id) walk_stack.push_back(t);
      }
    }
    std::sort(frame.reachable.begin(), frame.reachable.end(),
              [&](NodeId a, NodeId b) { return position[a] < position[b]; });
    frame.listed = true;
  };

  // The next name `frame` calls for, or kNone when it reaches no unplaced name.
  constexpr size_t kRefreshBudget = 256;
  auto next_call = [&](Frame& frame) -> NodeId {
    if (!frame.listed && !refresh(frame.node, kRefreshBudget)) list_reachable(frame);
    if (!frame.listed) return least[frame.node] == kNone ? kNone : work[least[frame.node]];
    while (frame.next < frame.reachable.size() && placed[frame.reachable[frame.next]]) ++frame.next;
    return frame.next < frame.reachable.size() ? frame.reachable[frame.next] : kNone;
  };

  std::vector<NodeId> order;
  order.reserve(n);
  for (NodeId root : work) {
    if (placed[root]) continue;
    frames.push_back(Frame{root});
    while (!frames.empty()) {
      const NodeId callee = next_call(frames.back());
      if (callee != kNone) {
        frames.push_back(Frame{callee});
        continue;
      }
      const NodeId done = frames.back().node;
      frames.pop_back();
      placed[done] = true;
      order.push_back(done);
    }
  }
  return order;
}

// Kahn's order: a node comes once every node with an edge to it has come.
const std::vector<DepGraph::NodeId>& DepGraph::topological_order() const {
  if (ordered_) return topological_order_;
  const size_t n = names_.size();
  std::vector<uint32_t> sources(n, 0);
  for (NodeId t : targets_) ++sources[t];
  std::vector<NodeId>& order = topological_order_;
  order.clear();
  order.reserve(n);
  for (NodeId id = 0; id < n; ++id) {
    if (sources[id] == 0) order.push_back(id);
  }
  for (size_t head = 0; head < order.size(); ++head) {
    for (NodeId t : targets(order[head])) {
      if (--sources[t] == 0) order.push_back(t);
    }
  }
  ordered_ = true;
  return order;
}

}  // namespace vek
