/*
 * Builds and narrows the per-family scopes that the search works with. A PackageScope holds either
 * a variant slice taken from the context's variant cache, or, for ephemeral families and conflict
 * requests, only a request made in the search memory's arena. Intersecting, reducing, extracting
 * common requirements and splitting each first check which of these the scope holds. Each access
 * to the variant cache happens under an InUseGuard for the length of that lookup. ScopeError
 * records whether a whole family or only a version range could not be found.
 */
#include "resolver/scope.h"

#include "base/fault.h"
#include "base/in_use.h"

namespace vek {

namespace {

// Message passed to every InUseGuard here, naming the cache that the guard marks.
constexpr const char* kCacheInUse = "variant cache already in use";

// A requirement on `name` within `range`: separator "-", no flags.
Requirement plain_requirement(const SharedStr& name, VersionRange range) {
  // Flags off and separator '-' give a requirement that admits the range, as a written foo-<range>
  // would.
  return Requirement('-', name, std::move(range), false, false);
}

// The cache's slice of `name` (numbered `number` in the solve) over `range`,
// holding the cache for the call.
PackageVariantSlice* slice_of(const SolverContext& context, uint32_t number, const SharedStr& name,
                              const VersionRange& range, SearchMemory& memory) {
  // The guard lives until return, so the cache is marked in use only for the slice lookup itself.
  PackageVariantCache& cache = context.variant_cache();
  InUseGuard guard(cache.in_use(), kCacheInUse);
  return cache.get_variant_slice(context, number, name, range, memory);
}

}  // namespace

// ---- ScopeError -------------------------------------------------------------

ScopeError ScopeError::family_not_found(std::string family) {
  // No request is kept, since to_string for this kind prints only the family.
  return ScopeError(Kind::FamilyNotFound, std::move(family), std::nullopt);
}

ScopeError ScopeError::package_not_found(Requirement request) {
  // The family is copied out before `request` is moved into the error, because the name is read
  // from the request.
  std::string family(request.name().view());
  return ScopeError(Kind::PackageNotFound, std::move(family), std::move(request));
}

// ---- PackageScope -----------------------------------------------------------

PackageScope::PackageScope(PackageVariantSlice* slice, bool common_extracted)
    : slice_(slice), name_(slice_->list().name()), common_extracted_(common_extracted) {}

// Keeps a pointer to the request, not a copy, so the request must outlive the scope; callers here
// pass requests made in the search memory's arena. The conflict flag is read once from it.
PackageScope::PackageScope(bool is_ephemeral, const Requirement* request)
    : name_(request->name()), request_(request), is_ephemeral_(is_ephemeral), conflict_(request->conflict()) {}

// The requirement's name is read only where the family is new to the
// solve's objects: a large solve opens most families after its name was
// last read, long out of cache.
std::variant<PackageScope, ScopeError> PackageScope::create(const Requirement& requirement, uint32_t number,
                                                            const SolverContext& context, SearchMemory& memory) {
  const SharedStr& name = requirement.name();
  const bool is_ephemeral = context.family_is_ephemeral(number);
  // Ephemeral families and conflict requests get no slice: the scope keeps only an arena copy of
  // the request, whose address stays valid for the search.
  if (is_ephemeral || requirement.conflict()) {
    // A request's name comes from the thread's parse cache: the scope's copy
    // of the request names the family with the solve's own object.
    return PackageScope(is_ephemeral,
                        memory.arena.make<Requirement>(requirement.sep(), context.names()->keepable(name),
                                                       requirement.range(), requirement.weak(),
                                                       requirement.conflict()));
  }

  // Weak requirements are stored as conflicts and are the only ones allowed to lack a range, so
  // this check fails only on a broken invariant.
  VEK_CHECK(requirement.range(), "a non-conflict requirement always has a range");
  // A null slice means no variant of the family lies in the range.
  if (PackageVariantSlice* slice = slice_of(context, number, name, *requirement.range(), memory)) {
    return PackageScope(slice);
  }

  // No version in range: tell a missing family from a missing version.
  PackageVariantCache& cache = context.variant_cache();
  // A fresh guard is needed because the one inside slice_of has already been released.
  InUseGuard guard(cache.in_use(), kCacheInUse);
  // Building the family with no range tells whether it exists at all. Asking foo-5 when only foo-1
  // exists gives package_not_found, while an unknown foo gives family_not_found. The reported
  // request is rebuilt plain, so foo@5 is shown with '-'.
  if (cache.get_or_build(context, number, name, std::nullopt)) {
    return ScopeError::package_not_found(plain_requirement(name, *requirement.range()));
  }
  return ScopeError::family_not_found(std::string(name.view()));
}

PackageVariantSlice& PackageScope::package_slice() const {
  // Only scopes made from a slice pass this check; request-only scopes fail it.
  VEK_CHECK(slice_, "a package scope holds a variant slice");
  return *slice_;
}

NarrowedScope PackageScope::intersect(const VersionRange& range, const SolverContext& context,
                                      SearchMemory& memory) const {
  if (is_ephemeral_) {
    VEK_CHECK(request_, "an ephemeral scope has a package request");
    const Requirement& request = *request_;
    // A weak request with nothing to forbid ("~.x") constrains nothing: the
    // incoming range stands.
    std::optional<VersionRange> narrowed = !request.range()    ? std::optional<VersionRange>(range)
                                           : request.conflict() ? range.difference(*request.range())
                                                                : range.intersection(*request.range());
    // Emptied: the request and the incoming range share no version.
    if (!narrowed) return {Narrowing::Emptied, std::nullopt};
    // Unchanged when narrowing gave back the request's own range, checked by identity first as the
    // cheap test, then by value. A weak request with no range never counts as unchanged, so the
    // incoming range becomes a new request.
    if (request.range() && (narrowed->same_object(*request.range()) || *narrowed == *request.range())) {
      return {Narrowing::Unchanged, std::nullopt};
    }
    // The result is always a plain admitting request. For example, a conflict !foo-1 narrowed by
    // foo-1+ keeps only the versions of 1+ outside 1, with its flags cleared.
    return {Narrowing::Changed,
            PackageScope(true, memory.arena.make<Requirement>(plain_requirement(name_, std::move(*narrowed))))};
  }

  // A non-ephemeral conflict scope becomes a real slice once a range arrives. Its allowed versions
  // are the incoming range minus the forbidden ones, and the result is Changed whenever any
  // variant remains.
  if (is_conflict()) {
    const Requirement& request = *request_;
    std::optional<VersionRange> allowed = request.range() ? range.difference(*request.range()) : range;
    if (!allowed) return {Narrowing::Emptied, std::nullopt};
    // The family number is looked up again because a request-only scope does not keep it.
    PackageVariantSlice* slice = slice_of(context, context.family_number(name_), name_, *allowed, memory);
    if (!slice) return {Narrowing::Emptied, std::nullopt};
    return {Narrowing::Changed, PackageScope(slice)};
  }

  // Slice scopes narrow inside the slice, and only a Changed outcome brings a new slice to wrap.
  const NarrowedSlice narrowed = package_slice().intersect(range, memory);
  if (narrowed.outcome != Narrowing::Changed) return {narrowed.outcome, std::nullopt};
  return {Narrowing::Changed, PackageScope(narrowed.value)};
}

ReducedScope PackageScope::reduce_by(const PackageScope& other, ListedFamily known, SearchMemory& memory) const {
  // A scope holding no variants has nothing to reduce, so it returns Unchanged with no reductions.
  if (holds_no_variants()) return {Narrowing::Unchanged, std::nullopt, {}};
  PackageVariantSlice& slice = package_slice();
  VEK_CHECK(other.slice_ || other.request_, "scope has a package request");
  // Against another slice, reduction uses the versions the other still admits; against a
  // request-only scope it uses that request.
  ReducedSlice reduced = other.slice_ ? slice.reduce_by_versions(other.name_, *other.slice_, known, memory)
                                      : slice.reduce_by(*other.request_, known, memory);
  // Reductions are passed on only when no new scope is made; a Changed result drops them.
  if (reduced.outcome != Narrowing::Changed) return {reduced.outcome, std::nullopt, std::move(reduced.reductions)};
  return {Narrowing::Changed, PackageScope(reduced.value), {}};
}

std::optional<PackageScope> PackageScope::extract_all(RequirementRefs& into, std::vector<uint32_t>& numbers) const {
  // Common requirements are extracted once per scope: the returned scope has common_extracted_
  // set, so calling again on it returns nothing.
  if (holds_no_variants() || common_extracted_) return std::nullopt;
  const PackageVariantSlice& slice = package_slice();
  if (slice.common_fams().empty()) return std::nullopt;
  // The caller's buffers receive the shared requirements and their numbers; this scope is left
  // unchanged.
  slice.common_requirements(into, numbers);
  // The same variants: the slice stays.
  return PackageScope(slice_, true);
}

std::optional<SplitPoint> PackageScope::split_point(const SolverContext& context) const {
  if (holds_no_variants()) return std::nullopt;
  PackageVariantSlice& slice = package_slice();
  // A single variant cannot be split.
  if (slice.num_variants() == 1) return std::nullopt;
  return slice.split_point(common_extracted_, context);
}

// Requires a slice-backed scope, as does tail; package_slice checks this.
PackageScope PackageScope::head(SplitPoint point, SearchMemory& memory) const {
  return PackageScope(package_slice().head(point, memory));
}

PackageScope PackageScope::tail(SplitPoint point, SearchMemory& memory) const {
  return PackageScope(package_slice().tail(point, memory));
}

void PackageScope::find_solved_variant() const {
  PackageVariant* only = slice_ ? slice_->only_variant() : nullptr;
  // A scope counts as solved only when one variant is left and its common requirements were
  // extracted or it has none. The answer is cached, and solved_known_ marks it as computed.
  solved_ = only && (common_extracted_ || slice_->common_fams().empty()) ? only : nullptr;
  solved_known_ = true;
}

bool PackageScope::may_be_reduced_by(const PackageScope& other, ListedFamily known) const {
  if (holds_no_variants() || !slice_) return false;
  // A family the slice does not list cannot reduce it.
  const std::optional<uint32_t> number = slice_->family_number(other.name_, known);
  if (!number) return false;
  // A slice-backed other is tested by versions; a request-only other is tested by that family's
  // bit in fam_requires.
  return other.slice_ ? slice_->may_reduce_by_versions(*number, *other.slice_) : slice_->fam_requires().test(*number);
}

}  // namespace vek
