// File: entry.h
//
// `PackageEntry` is one version of a family in a variant list or a slice: the
// version and its possible variants, put in preference order (preference.h)
// the first time someone needs that order.
//
// Entries are shared between the list and any number of slices: an entry is
// only reordered by a holder that has made it private (`copy`) first. The
// list's own entries live as long as the list's core; entries made for one
// solve's slices live in that solve's recycler.
#pragma once

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <utility>

#include "base/fault.h"
#include "base/rc.h"
#include "base/recycler.h"
#include "base/trailing.h"
#include "resolver/context.h"
#include "resolver/variant.h"
#include "version/version.h"

namespace vek {

class PackageEntry : public RcBase {
 public:
  // An entry holding `variants` (at least one), which it keeps in its own
  // allocation: from `memory` when given (an entry made for one solve's
  // slices), else from the system allocator (an entry that lists keep).
  // `version` must outlive the entry: it is the family list's own (see
  // `PackageVariantList`), which outlives the entries of the list and of its
  // slices, and entries made for a solve take no count on it.
  static Rc<PackageEntry> make(const VekVersion& version, uint32_t rank,
                               std::span<const Rc<PackageVariant>> variants, bool sorted,
                               Recycler* memory = nullptr);
  ~PackageEntry();
  PackageEntry(const PackageEntry&) = delete;
  PackageEntry& operator=(const PackageEntry&) = delete;
  static void operator delete(PackageEntry* entry, std::destroying_delete_t) noexcept;

  const VekVersion& version() const noexcept { return *version_; }
  // The version's position in its family's list (ascending).
  uint32_t rank() const noexcept { return rank_; }
  std::span<const Rc<PackageVariant>> variants() const noexcept { return {storage(), size_}; }
  size_t size() const noexcept { return size_; }
  bool sorted() const noexcept { return sorted_; }

  // A private copy: a new entry of the same variants. The new entries of
  // these operations live in `memory` (the solve's: see `make`).
  Rc<PackageEntry> copy(Recycler& memory) const { return make(*version_, rank_, variants(), sorted_, &memory); }
  // A new entry of the variants that `keep` keeps, in their order; null when
  // it keeps none.
  template <class Keep>
  Rc<PackageEntry> filtered(Recycler& memory, Keep&& keep) const {
    return create(*version_, rank_, size_, sorted_, &memory, [&](Rc<PackageVariant>* out) {
      return static_cast<size_t>(std::copy_if(storage(), storage() + size_, out,
                                              [&](const Rc<PackageVariant>& v) { return keep(*v); }) -
                                 out);
    });
  }
  // Puts the variants in preference order, once. Only on a private entry.
  void sort(const SolverContext& context);
  // A new entry of the variants in preference order for a solve that has no
  // request on any family they have requirements on. That order depends on
  // the variants alone, so an entry of up to kMaxRemembered variants works
  // it out once and remembers it: an entry that lists keep then serves
  // every such solve without sorting again.
  static constexpr size_t kMaxRemembered = 16;
  Rc<PackageEntry> sorted_without_requests(Recycler& memory) const;
  // Nothing when `position` is not below the number of variants; otherwise
  // sorts this (private) entry and returns the variants before `position` and
  // the rest, both marked sorted.
  std::optional<std::pair<Rc<PackageEntry>, Rc<PackageEntry>>> split(const SolverContext& context,
                                                                      size_t position);

 private:
  PackageEntry(const VekVersion& version, uint32_t rank, uint32_t capacity, bool sorted, Recycler* memory);
  // An entry with room for `capacity` variants, which `fill(out)` writes from
  // `out` on and counts; null when it writes none.
  template <class Fill>
  static Rc<PackageEntry> create(const VekVersion& version, uint32_t rank, size_t capacity, bool sorted,
                                 Recycler* memory, Fill&& fill);
  static constexpr size_t storage_offset() noexcept { return offset_after<PackageEntry, Rc<PackageVariant>>(); }
  static constexpr size_t bytes_for(size_t capacity) noexcept {
    return storage_offset() + capacity * sizeof(Rc<PackageVariant>);
  }
  Rc<PackageVariant>* storage() const noexcept {
    char* self = reinterpret_cast<char*>(const_cast<PackageEntry*>(this));
    return reinterpret_cast<Rc<PackageVariant>*>(self + storage_offset());
  }

  const VekVersion* version_;
  uint32_t rank_;
  uint32_t capacity_;  // handles constructed in `storage()`
  uint32_t size_ = 0;  // of them filled
  bool sorted_;
  Recycler* memory_;  // where the entry lives; null: the system allocator
  // See `sorted_without_requests`: four bits per place in that order, the
  // position of the variant that goes there, most preferred first; 0 until
  // worked out (two or more variants never give 0).
  mutable uint64_t order_without_requests_ = 0;
};

template <class Fill>
Rc<PackageEntry> PackageEntry::create(const VekVersion& version, uint32_t rank, size_t capacity, bool sorted,
                                      Recycler* memory, Fill&& fill) {
  const size_t bytes = bytes_for(capacity);
  void* block = memory ? memory->allocate(bytes) : ::operator new(bytes);
  // The constructor makes null handles only, and cannot throw.
  Rc<PackageEntry> entry(
      ::new (block) PackageEntry(version, rank, static_cast<uint32_t>(capacity), sorted, memory));
  const size_t count = fill(entry->storage());
  VEK_CHECK(count <= capacity, "an entry holds no more variants than it has room for");
  if (count == 0) return nullptr;
  entry->size_ = static_cast<uint32_t>(count);
  return entry;
}

}  // namespace vek
