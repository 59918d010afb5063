// File: scope.h
//
// `PackageScope` is what a resolve phase knows about one package family. Three
// kinds:
//   - a package scope holds the family's still possible variants (a slice);
//     its package request is derived from them: the family with exactly the
//     versions left ("foo==1.0|==1.2"), which other scopes are reduced by;
//   - a conflict scope is for a family first met through a conflict or weak
//     requirement ("!foo", "~foo-1"); it holds that requirement only, and
//     becomes a package scope when a non-conflict requirement arrives;
//   - an ephemeral scope is for a family whose name begins with "."; it only
//     keeps the merged requirement on that name.
// Every operation returns a new scope or says that nothing changed; the
// slice underneath may be narrowed in place (see slice.h).
//
// `ScopeError` is why a scope cannot be built: "package family not found: foo"
// or "package could not be found: foo-3" (the family has no version there).
//
// Example:
//   create(foo-1+)           -> package scope, request foo==1.0|==1.5
//   ...->intersect(<1.5)     -> changed: request foo==1.0
//   create(!bar)->intersect(1) -> changed: a package scope over bar's 1.x
//   create(.mode-debug)->intersect(release) -> emptied
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/rc.h"
#include "base/shared_str.h"
#include "resolver/context.h"
#include "resolver/requirement.h"
#include "resolver/search_memory.h"
#include "resolver/slice.h"
#include "resolver/variant_cache.h"

namespace vek {

class ScopeError {
 public:
  enum class Kind : uint8_t { FamilyNotFound, PackageNotFound };

  static ScopeError family_not_found(std::string family);
  // `request`: separator "-", the family, the requested range, no flags.
  static ScopeError package_not_found(Requirement request);

  Kind kind() const noexcept { return kind_; }
  // The family name (both kinds).
  const std::string& family() const noexcept { return family_; }
  // The request that found no version (PackageNotFound only).
  const std::optional<Requirement>& request() const noexcept { return request_; }

  // "package family not found: foo" / "package could not be found: foo-3"
  std::string to_string() const;

 private:
  ScopeError(Kind kind, std::string family, std::optional<Requirement> request)
      : kind_(kind), family_(std::move(family)), request_(std::move(request)) {}
  Kind kind_;
  std::string family_;
  std::optional<Requirement> request_;
};

struct NarrowedScope;
struct ReducedScope;

// A scope is a small value: the search state holds one per slot, and its
// trail keeps the values it replaces. A package scope's request is its
// slice's; a conflict or ephemeral scope's lies in the search's memory.
class PackageScope {
 public:
  // The scope for the requirement's family, numbered `number` in the solve
  // (see `SolverContext::family_number`); loads the family if needed.
  static std::variant<PackageScope, ScopeError> create(const Requirement& requirement, uint32_t number,
                                                       const SolverContext& context, SearchMemory& memory);

  // Narrows by the range of a merged non-conflict requirement. A conflict
  // scope becomes a package scope here, over a slice from `context`.
  NarrowedScope intersect(const VersionRange& range, const SolverContext& context, SearchMemory& memory) const;
  // Removes the variants that cannot hold together with the package request
  // of `other`.
  ReducedScope reduce_by(const PackageScope& other, ListedFamily known, SearchMemory& memory) const;
  // Appends a requirement on each family that every variant requires (see
  // `PackageVariantSlice::common_requirements`), unless this scope has done
  // so already; returns the scope that remembers it, over the same slice, or
  // nothing when there was nothing to append. Each requirement's family
  // number in the slice's list goes to `numbers`.
  std::optional<PackageScope> extract_all(RequirementRefs& into, std::vector<uint32_t>& numbers) const;
  // Where a split divides the variants, the slice put in the order the
  // split reads (see `PackageVariantSlice::split_point`); nothing for
  // conflict and ephemeral scopes and for a single variant.
  std::optional<SplitPoint> split_point(const SolverContext& context) const;
  // The two halves of the split at `point`: `head` a fresh slice, `tail`
  // this scope's slice narrowed.
  PackageScope head(SplitPoint point, SearchMemory& memory) const;
  PackageScope tail(SplitPoint point, SearchMemory& memory) const;

  // The one variant left, once every family it requires has been extracted;
  // null otherwise.
  Rc<PackageVariant> get_solved_variant() const { return Rc<PackageVariant>(solved_variant()); }
  // The same without a handle, worked out once per scope: a phase asks it of
  // every scope when it finishes and again when it is finalised.
  PackageVariant* solved_variant() const {
    if (!solved_known_) find_solved_variant();
    return solved_;
  }
  // Whether `reduce_by(other)` may change anything; false only where it
  // surely would not. In both, `known` may give other's family as numbered by
  // a variant list: when that is this scope's list, the family is not looked
  // up again.
  bool may_be_reduced_by(const PackageScope& other, ListedFamily known = {}) const;

  // Never null.
  const Requirement* package_request() const { return slice_ ? &slice_->package_request() : request_; }
  // Present exactly in package scopes.
  PackageVariantSlice* slice() const noexcept { return slice_; }
  const SharedStr& name() const noexcept { return name_; }
  bool is_ephemeral() const noexcept { return is_ephemeral_; }
  // The package request is a conflict (weak ones included).
  bool is_conflict() const noexcept { return conflict_; }

 private:
  // A package scope over `slice`.
  explicit PackageScope(PackageVariantSlice* slice, bool common_extracted = false);
  // A conflict or ephemeral scope.
  PackageScope(bool is_ephemeral, const Requirement* request);
  // The slice of a package scope (checked).
  PackageVariantSlice& package_slice() const;
  void find_solved_variant() const;
  bool holds_no_variants() const noexcept { return is_ephemeral_ || is_conflict(); }

  PackageVariantSlice* slice_ = nullptr;
  // The slice's list's name, or the request's (a name the solve's context
  // keeps) in a scope without a slice.
  BorrowedStr name_;
  const Requirement* request_ = nullptr;  // in a scope without a slice
  mutable PackageVariant* solved_ = nullptr;  // see `solved_variant`
  bool is_ephemeral_ = false;
  bool conflict_ = false;  // the request is a conflict (weak ones included)
  // The slice's common requirements have been extracted. A scope with other
  // variants (made by a narrowing, a reduction or a split) starts without.
  bool common_extracted_ = false;
  mutable bool solved_known_ = false;
};

// How narrowing a scope came out (see `Narrowing`), with the new scope when
// changed.
struct [[nodiscard]] NarrowedScope {
  Narrowing outcome;
  std::optional<PackageScope> value;
};
struct [[nodiscard]] ReducedScope {
  Narrowing outcome;
  std::optional<PackageScope> value;
  // Only when nothing is left (see `ReducedSlice`).
  std::vector<Reduction> reductions;
};

}  // namespace vek
