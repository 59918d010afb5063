/*
 * Works out the entry's preference order for solves without requests once, packs it four bits per
 * place into one word, and unpacks that word on every call.
 */
#include "resolver/entry.h"

#include <array>

#include "base/fault.h"
#include "resolver/preference.h"

namespace vek {

void PackageEntry::order_without_requests(std::span<uint32_t> order) const {
  const size_t size = variants.size();
  VEK_CHECK(size >= 2 && size <= kMaxRemembered && order.size() == size, "an entry remembers the order of a few variants");
  if (order_without_requests_ == 0) {
    std::array<uint32_t, kMaxRemembered> worked_out;
    preference_order(variants, nullptr, std::span(worked_out).first(size));
    uint64_t packed = 0;
    // Place p takes bits 4p to 4p+3, so sixteen places fill the 64 bits.
    for (size_t place = 0; place < size; ++place) packed |= uint64_t{worked_out[place]} << (4 * place);
    order_without_requests_ = packed;
  }
  for (size_t place = 0; place < size; ++place) order[place] = (order_without_requests_ >> (4 * place)) & 0xF;
}

}  // namespace vek
