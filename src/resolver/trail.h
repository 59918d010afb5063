// File: trail.h
//
// `Trail` keeps what the branch of a search being explored has changed since
// each split, so that the search can take the split's other half from the
// state as it was at the split, for the cost of what the branch changed.
//
//   mark(sizes)      at a split: remembers `sizes` (how long the state's
//                    growing arrays are now).
//   save(i, slot)    before slot `i` of the state changes: keeps its value
//                    unless the branch kept it since the last mark already,
//                    or the slot is newer than the mark.
//   undo(restore)    gives each kept value back to `restore`, newest first,
//                    drops the last mark and returns its sizes, down to which
//                    the state cuts its growing arrays.
//
// Each slot carries the depth of the mark under which it was last kept
// (`stamp`; a slot appended takes the current depth), so deciding whether a
// change must be kept is one compare. The kept value takes its stamp back
// with it on undo, so a stamp equals the current depth exactly when the slot
// was kept (or appended) under the current mark. What the trail holds is at
// most one value per slot per mark: it shrinks as the search backtracks,
// however many branches fail.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/fault.h"

namespace vek {

template <class Slot, class Sizes>
class Trail {
 public:
  // Marks set and not undone.
  uint32_t depth() const noexcept { return static_cast<uint32_t>(marks_.size()); }

  void mark(Sizes sizes) { marks_.push_back(Mark{static_cast<uint32_t>(kept_.size()), sizes}); }

  // Call before changing `slot`, the state's slot `i`: moves its value into
  // the trail when it must be kept, leaving `slot` to be written over.
  void save(uint32_t i, Slot& slot) {
    if (slot.stamp == depth()) return;
    kept_.push_back(Kept{i, std::move(slot)});
    slot.stamp = depth();
  }

  template <class Restore>
  Sizes undo(Restore&& restore) {
    VEK_CHECK(!marks_.empty(), "an undo has a mark");
    const Mark mark = marks_.back();
    marks_.pop_back();
    while (kept_.size() > mark.kept) {
      Kept& kept = kept_.back();
      restore(kept.index, std::move(kept.slot));
      kept_.pop_back();
    }
    return mark.sizes;
  }

 private:
  struct Mark {
    uint32_t kept;  // the size of `kept_` at the mark
    Sizes sizes;
  };
  struct Kept {
    uint32_t index;
    Slot slot;
  };
  std::vector<Mark> marks_;
  std::vector<Kept> kept_;
};

}  // namespace vek
