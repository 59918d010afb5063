#include "resolver/entry.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <memory>
#include <memory_resource>

#include "resolver/preference.h"

namespace vek {

PackageEntry::PackageEntry(const VekVersion& version, uint32_t rank, uint32_t capacity, bool sorted,
                           Recycler* memory)
    : version_(&version), rank_(rank), capacity_(capacity), sorted_(sorted), memory_(memory) {
  std::uninitialized_default_construct_n(storage(), capacity_);
}

PackageEntry::~PackageEntry() { std::destroy_n(storage(), capacity_); }

void PackageEntry::operator delete(PackageEntry* entry, std::destroying_delete_t) noexcept {
  // An entry of a solve's recycler lives in a slice, which holds the
  // solve's context (and so the recycler) past its entries.
  Recycler* memory = entry->memory_;
  const size_t bytes = bytes_for(entry->capacity_);
  entry->~PackageEntry();
  if (memory) {
    memory->recycle(entry, bytes);
  } else {
    ::operator delete(entry);
  }
}

Rc<PackageEntry> PackageEntry::make(const VekVersion& version, uint32_t rank,
                                    std::span<const Rc<PackageVariant>> variants, bool sorted, Recycler* memory) {
  VEK_CHECK(!variants.empty(), "an entry holds at least one variant");
  return create(version, rank, variants.size(), sorted, memory, [&](Rc<PackageVariant>* out) {
    std::copy(variants.begin(), variants.end(), out);
    return variants.size();
  });
}

void PackageEntry::sort(const SolverContext& context) {
  if (sorted_) return;
  if (size_ >= 2) {
    const std::span<Rc<PackageVariant>> variants(storage(), size_);
    std::array<std::byte, 512> buffer;  // room for the usual few
    std::pmr::monotonic_buffer_resource memory(buffer.data(), buffer.size());
    std::pmr::vector<Rc<PackageVariant>> original(std::make_move_iterator(variants.begin()),
                                                  std::make_move_iterator(variants.end()), &memory);
    std::pmr::vector<uint32_t> order(size_, &memory);
    preference_order(original, &context, order);
    for (size_t place = 0; place < size_; ++place) variants[place] = std::move(original[order[place]]);
  }
  sorted_ = true;
}

Rc<PackageEntry> PackageEntry::sorted_without_requests(Recycler& memory) const {
  VEK_CHECK(size_ >= 2 && size_ <= kMaxRemembered, "an entry remembers the order of a few variants");
  if (order_without_requests_ == 0) {
    std::array<uint32_t, kMaxRemembered> order;
    preference_order(variants(), nullptr, std::span(order).first(size_));
    uint64_t packed = 0;
    for (size_t place = 0; place < size_; ++place) packed |= uint64_t{order[place]} << (4 * place);
    order_without_requests_ = packed;
  }
  return create(*version_, rank_, size_, true, &memory, [&](Rc<PackageVariant>* out) {
    for (size_t place = 0; place < size_; ++place) {
      out[place] = storage()[(order_without_requests_ >> (4 * place)) & 0xF];
    }
    return size_;
  });
}

std::optional<std::pair<Rc<PackageEntry>, Rc<PackageEntry>>> PackageEntry::split(const SolverContext& context,
                                                                                  size_t position) {
  if (position >= size_) return std::nullopt;
  sort(context);
  return std::pair{make(*version_, rank_, variants().first(position), true, &context.recycler()),
                   make(*version_, rank_, variants().subspan(position), true, &context.recycler())};
}

}  // namespace vek
