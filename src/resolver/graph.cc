#include "resolver/graph.h"

#include <algorithm>
#include <limits>

namespace vek {

DepGraph::NodeId DepGraph::intern(const SharedStr& name) {
  const auto [it, inserted] = ids_.try_emplace(name, static_cast<NodeId>(names_.size()));
  if (inserted) {
    names_.push_back(name);
    targets_.emplace_back();
  }
  return it->second;
}

void DepGraph::add_node(const SharedStr& name) { intern(name); }

void DepGraph::add_edge(const SharedStr& from, const SharedStr& to) {
  const NodeId a = intern(from);
  const NodeId b = intern(to);
  if (edge_set_.insert(edge_key(a, b)).second) targets_[a].push_back(b);
}

std::vector<DepGraph::NodeId> DepGraph::ids_by_name() const {
  std::vector<NodeId> ids(names_.size());
  for (NodeId i = 0; i < ids.size(); ++i) ids[i] = i;
  std::sort(ids.begin(), ids.end(), [&](NodeId a, NodeId b) { return names_[a] < names_[b]; });
  return ids;
}

// Depth first from every unvisited node in name order, targets in name order.
// The path is the stack of nodes being visited; a target on it closes a cycle,
// which runs from that target to the top of the path.
std::vector<SharedStr> DepGraph::find_cycle() const {
  enum class State : uint8_t { Unvisited, Visiting, Done };
  const std::vector<NodeId> by_name = ids_by_name();
  std::vector<uint32_t> rank(names_.size());
  for (uint32_t r = 0; r < by_name.size(); ++r) rank[by_name[r]] = r;

  std::vector<State> state(names_.size(), State::Unvisited);
  std::vector<uint32_t> path_position(names_.size());
  struct Frame {
    NodeId node;
    std::vector<NodeId> targets;  // sorted by name
    size_t next = 0;
  };
  std::vector<Frame> path;

  auto enter = [&](NodeId node) {
    state[node] = State::Visiting;
    path_position[node] = static_cast<uint32_t>(path.size());
    std::vector<NodeId> targets = targets_[node];
    std::sort(targets.begin(), targets.end(), [&](NodeId a, NodeId b) { return rank[a] < rank[b]; });
    path.push_back(Frame{node, std::move(targets)});
  };

  for (NodeId start : by_name) {
    if (state[start] != State::Unvisited) continue;
    enter(start);
    while (!path.empty()) {
      Frame& top = path.back();
      if (top.next == top.targets.size()) {
        state[top.node] = State::Done;
        path.pop_back();
        continue;
      }
      const NodeId target = top.targets[top.next++];
      if (state[target] == State::Unvisited) {
        enter(target);
      } else if (state[target] == State::Visiting) {
        std::vector<SharedStr> cycle;
        for (size_t i = path_position[target]; i < path.size(); ++i) cycle.push_back(names_[path[i].node]);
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
// cycle, and moving a name to the front keeps the others in order.) Each call
// needs the unplaced names that c reaches, sorted by position; those are found
// by a walk that stops at placed names, since everything a placed name reaches
// is placed. When all of c's unplaced targets but one are direct targets of
// that one, c reaches nothing beyond it and the walk is skipped: c is placed
// right after that target's own call (a chain then costs its length).
std::vector<SharedStr> DepGraph::dependency_order(std::span<const SharedStr> requested) const {
  constexpr uint32_t kNoPosition = std::numeric_limits<uint32_t>::max();
  const size_t n = names_.size();
  std::vector<uint32_t> position(n, kNoPosition);
  std::vector<NodeId> work;
  work.reserve(n);
  for (const SharedStr& name : requested) {
    const auto it = ids_.find(name);
    if (it == ids_.end() || position[it->second] != kNoPosition) continue;
    position[it->second] = static_cast<uint32_t>(work.size());
    work.push_back(it->second);
  }
  const size_t num_requested = work.size();
  for (NodeId id = 0; id < n; ++id) {
    if (position[id] == kNoPosition) work.push_back(id);
  }
  std::sort(work.begin() + static_cast<ptrdiff_t>(num_requested), work.end(),
            [&](NodeId a, NodeId b) { return names_[a] < names_[b]; });
  for (size_t i = num_requested; i < n; ++i) position[work[i]] = static_cast<uint32_t>(i);

  std::vector<SharedStr> order;
  order.reserve(n);
  std::vector<bool> placed(n, false);
  std::vector<uint32_t> seen_mark(n, 0);
  uint32_t walk_id = 0;
  std::vector<NodeId> walk_stack;

  struct Frame {
    NodeId node;
    std::vector<NodeId> reachable;  // unplaced names reachable from `node`, by position
    size_t next = 0;
  };
  std::vector<Frame> frames;

  auto place = [&](NodeId node) {
    placed[node] = true;
    order.push_back(names_[node]);
  };

  // Starts the call for `node`: places it at once when it reaches nothing
  // unplaced, else pushes its frame.
  auto begin_call = [&](NodeId node) {
    std::vector<NodeId> unplaced;
    for (NodeId t : targets_[node]) {
      if (!placed[t]) unplaced.push_back(t);
    }
    if (unplaced.empty()) {
      place(node);
      return;
    }
    for (NodeId candidate : unplaced) {
      if (targets_[candidate].size() + 1 < unplaced.size()) continue;
      const bool covers = std::all_of(unplaced.begin(), unplaced.end(), [&](NodeId other) {
        return other == candidate || has_edge(candidate, other);
      });
      if (covers) {
        frames.push_back(Frame{node, {candidate}});
        return;
      }
    }
    ++walk_id;
    std::vector<NodeId> reachable;
    walk_stack.assign(unplaced.begin(), unplaced.end());
    while (!walk_stack.empty()) {
      const NodeId at = walk_stack.back();
      walk_stack.pop_back();
      if (seen_mark[at] == walk_id) continue;
      seen_mark[at] = walk_id;
      reachable.push_back(at);
      for (NodeId t : targets_[at]) {
        if (!placed[t] && seen_mark[t] != walk_id) walk_stack.push_back(t);
      }
    }
    std::sort(reachable.begin(), reachable.end(), [&](NodeId a, NodeId b) { return position[a] < position[b]; });
    frames.push_back(Frame{node, std::move(reachable)});
  };

  for (NodeId root : work) {
    if (placed[root]) continue;
    begin_call(root);
    while (!frames.empty()) {
      Frame& top = frames.back();
      while (top.next < top.reachable.size() && placed[top.reachable[top.next]]) ++top.next;
      if (top.next == top.reachable.size()) {
        const NodeId done = top.node;
        frames.pop_back();
        place(done);
        continue;
      }
      begin_call(top.reachable[top.next++]);  // may reallocate `frames`
    }
  }
  return order;
}

}  // namespace vek
