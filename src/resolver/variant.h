// File: variant.h
//
// `PackageVariant` is one variant of one package version as the resolver sees
// it: its family, version and index, and its merged requirement list (the
// package's base requirements, then the variant's own). A family's variant
// list (variant_list.h) builds each variant the first time a slice includes
// its version; entries (entry.h) and slices share it from then on.
//
// Example (a package foo-1.0 requiring python, variant 1 adding numpy-1):
//   variant->name()          foo
//   variant->index()         1
//   variant->fam_requires()  [python, numpy]
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "base/rc.h"
#include "base/shared_str.h"
#include "resolver/family_bits.h"
#include "resolver/requirement.h"
#include "version/version.h"

namespace vek {

class PackageVariant : public RcBase {
 public:
  PackageVariant(SharedStr name, VekVersion version, std::optional<uint32_t> index, RequirementList requirements,
                 FamilyBits family_bits, uint32_t ordinal, bool kept);

  // Position in the package's variants list; absent for a package without variants.
  std::optional<uint32_t> index() const noexcept { return index_; }
  const SharedStr& name() const noexcept { return name_; }
  const VekVersion& version() const noexcept { return version_; }
  // The merged requirements ("requires" is a keyword).
  const RequirementList& requirements() const noexcept { return requires_; }
  // Families of the non-conflict requirements, and of the conflict and weak ones.
  std::span<const SharedStr> fam_requires() const noexcept { return requires_.names(); }
  std::span<const SharedStr> fam_conflicts() const noexcept { return requires_.conflict_names(); }
  // Whether `fam_conflicts` is not empty, known without reading the list.
  bool has_fam_conflicts() const noexcept { return has_fam_conflicts_; }
  // Whether `family` is among `fam_requires`.
  bool requires_family(const SharedStr& family) const;
  // The same for the family that its list numbers `number`: mostly a bit test.
  bool requires_family(uint32_t number, const SharedStr& family) const {
    return family_bits_.test(number) && (!has_fam_conflicts_ || requires_family(family));
  }
  // The numbers (in its family's list) of the families of every requirement.
  const FamilyBits& family_bits() const noexcept { return family_bits_; }
  // Position among the variants that its family's list has built.
  uint32_t ordinal() const noexcept { return ordinal_; }
  // Whether its requirements are the parse kept on its record, which shares
  // no name or range with the thread's parse cache: such a variant may then
  // be held past the solve, and released on another thread (under the
  // interpreter lock, like every kept parse).
  bool kept() const noexcept { return kept_; }

 private:
  // What a reduction's walk over the variants reads comes first, on the
  // object's first cache line.
  uint32_t ordinal_;
  bool has_fam_conflicts_;
  bool kept_;
  FamilyBits family_bits_;
  RequirementList requires_;
  SharedStr name_;
  VekVersion version_;
  std::optional<uint32_t> index_;
};

}  // namespace vek
