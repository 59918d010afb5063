// File: search_memory.h
//
// `SearchMemory` is where one search keeps its slices (slice.h) and the
// requests of its conflict and ephemeral scopes: an arena that the search
// state releases to a mark when it undoes a branch (search_state.h), and the
// level, the number of marks set.
//
// What a level makes is held by that level's scopes alone: a slice made at
// the current level sits in one slot of the state (the trail keeps only
// values from before the mark, and a split's waiting second half is a
// position in the slice it splits), so narrowing such a slice rewrites it in
// place. A slice from a lower level may be held by the trail too, and
// narrowing it makes a new one at the current level. Either way a level
// holds at most one slice per family that it changed, however many times it
// changes it.
#pragma once

#include <cstdint>

#include "base/mark_arena.h"

namespace vek {

struct SearchMemory {
  MarkArena arena;
  uint32_t level = 0;
};

}  // namespace vek
