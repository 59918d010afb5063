#include "resolver/scope.h"

#include "base/fault.h"
#include "base/in_use.h"

namespace vek {

namespace {

constexpr const char* kCacheInUse = "variant cache already in use";

// A requirement on `name` within `range`: separator "-", no flags.
Requirement plain_requirement(const SharedStr& name, VersionRange range) {
  return Requirement('-', name, std::move(range), false, false);
}

// The cache's slice of `name` (numbered `number` in the solve) over `range`,
// holding the cache for the call.
Rc<PackageVariantSlice> slice_of(const Rc<SolverContext>& context, uint32_t number, const SharedStr& name,
                                 const VersionRange& range) {
  PackageVariantCache& cache = context->variant_cache();
  InUseGuard guard(cache.in_use(), kCacheInUse);
  return cache.get_variant_slice(context, number, name, range);
}

}  // namespace

// ---- ScopeError -------------------------------------------------------------

ScopeError ScopeError::family_not_found(std::string family) {
  return ScopeError(Kind::FamilyNotFound, std::move(family), std::nullopt);
}

ScopeError ScopeError::package_not_found(Requirement request) {
  std::string family(request.name().view());
  return ScopeError(Kind::PackageNotFound, std::move(family), std::move(request));
}

// ---- PackageScope -----------------------------------------------------------

PackageScope::PackageScope(bool is_ephemeral, Rc<SolverContext> context, const Requirement* package_request,
                           Rc<PackageVariantSlice> slice, bool common_extracted)
    : slice_(std::move(slice)),
      is_ephemeral_(is_ephemeral),
      conflict_(package_request && package_request->conflict()),
      common_extracted_(common_extracted),
      context_(std::move(context)) {
  if (package_request) package_request_ = make_in<Requirement>(context_->recycler(), *package_request);
  if (slice_) {
    name_ = BorrowedStr(slice_->list().name());
  } else {
    VEK_CHECK(package_request_, "a scope without a slice has a package request");
    name_ = BorrowedStr(package_request_->name());
  }
}

PackageScope::~PackageScope() {
  if (package_request_) end_in(context_->recycler(), package_request_);
}

void PackageScope::operator delete(PackageScope* scope, std::destroying_delete_t) noexcept {
  end_recycled(scope, sizeof(PackageScope), scope->context_);
}

// The requirement's name is read only where the family is new to the
// solve's objects: a large solve opens most families after its name was
// last read, long out of cache.
std::variant<Rc<PackageScope>, ScopeError> PackageScope::create(const Requirement& requirement, uint32_t number,
                                                                const Rc<SolverContext>& context) {
  const SharedStr& name = requirement.name();
  const bool is_ephemeral = context->family_is_ephemeral(number);
  if (is_ephemeral || requirement.conflict()) {
    // A request's name comes from the thread's parse cache: the scope's copy
    // of the request names the family with the solve's own object.
    const Requirement keepable(requirement.sep(), context->names()->keepable(name), requirement.range(),
                               requirement.weak(), requirement.conflict());
    return make_recycled<PackageScope>(context->recycler(), is_ephemeral, context, &keepable, nullptr);
  }

  VEK_CHECK(requirement.range(), "a non-conflict requirement always has a range");
  if (Rc<PackageVariantSlice> slice = slice_of(context, number, name, *requirement.range())) {
    return package_scope(context, std::move(slice));
  }

  // No version in range: tell a missing family from a missing version.
  PackageVariantCache& cache = context->variant_cache();
  InUseGuard guard(cache.in_use(), kCacheInUse);
  if (cache.get_or_build(*context, number, name, std::nullopt)) {
    return ScopeError::package_not_found(plain_requirement(name, *requirement.range()));
  }
  return ScopeError::family_not_found(std::string(name.view()));
}

Rc<PackageScope> PackageScope::package_scope(Rc<SolverContext> context, Rc<PackageVariantSlice> slice) {
  return make_recycled<PackageScope>(context->recycler(), false, std::move(context), nullptr, std::move(slice));
}

void PackageScope::make_package_request() const {
  package_request_ = make_in<Requirement>(context_->recycler(), plain_requirement(name_, slice_->covered_range()));
}

const PackageVariantSlice& PackageScope::package_slice() const {
  VEK_CHECK(slice_, "a package scope holds a variant slice");
  return *slice_;
}

Narrowed<PackageScope> PackageScope::intersect(const VersionRange& range) const {
  if (is_ephemeral_) {
    VEK_CHECK(package_request_, "an ephemeral scope has a package request");
    const Requirement& request = *package_request_;
    // A weak request with nothing to forbid ("~.x") constrains nothing: the
    // incoming range stands.
    std::optional<VersionRange> narrowed = !request.range()    ? std::optional<VersionRange>(range)
                                           : request.conflict() ? range.difference(*request.range())
                                                                : range.intersection(*request.range());
    if (!narrowed) return {Narrowing::Emptied, nullptr};
    if (request.range() && (narrowed->same_object(*request.range()) || *narrowed == *request.range())) {
      return {Narrowing::Unchanged, nullptr};
    }
    const Requirement request_left = plain_requirement(name_, std::move(*narrowed));
    return {Narrowing::Changed,
            make_recycled<PackageScope>(context_->recycler(), true, context_, &request_left, nullptr)};
  }

  if (is_conflict()) {
    const Requirement& request = *package_request_;
    std::optional<VersionRange> allowed = request.range() ? range.difference(*request.range()) : range;
    if (!allowed) return {Narrowing::Emptied, nullptr};
    Rc<PackageVariantSlice> slice = slice_of(context_, context_->family_number(name_), name_, *allowed);
    if (!slice) return {Narrowing::Emptied, nullptr};
    return {Narrowing::Changed, package_scope(context_, std::move(slice))};
  }

  Narrowed<PackageVariantSlice> narrowed = package_slice().intersect(range);
  if (narrowed.outcome != Narrowing::Changed) return {narrowed.outcome, nullptr};
  return {Narrowing::Changed, package_scope(context_, std::move(narrowed.value))};
}

Reduced<PackageScope> PackageScope::reduce_by(const PackageScope& other, ListedFamily known) const {
  if (holds_no_variants()) return {Narrowing::Unchanged, nullptr, {}};
  const PackageVariantSlice& slice = package_slice();
  VEK_CHECK(other.slice_ || other.package_request_, "scope has a package request");
  Reduced<PackageVariantSlice> reduced = other.slice_ ? slice.reduce_by_versions(other.name_, *other.slice_, known)
                                                      : slice.reduce_by(*other.package_request_, known);
  if (reduced.outcome != Narrowing::Changed) return {reduced.outcome, nullptr, std::move(reduced.reductions)};
  return {Narrowing::Changed, package_scope(context_, std::move(reduced.value)), {}};
}

Rc<PackageScope> PackageScope::extract_all(RequirementRefs& into, std::vector<uint32_t>& numbers) const {
  if (holds_no_variants() || common_extracted_) return nullptr;
  const PackageVariantSlice& slice = package_slice();
  if (slice.common_fams().empty()) return nullptr;
  slice.common_requirements(into, numbers);
  // The same variants: the slice and the request stay.
  return make_recycled<PackageScope>(context_->recycler(), is_ephemeral_, context_, package_request_, slice_, true);
}

std::optional<std::pair<Rc<PackageScope>, Rc<PackageScope>>> PackageScope::split() const {
  if (holds_no_variants()) return std::nullopt;
  const PackageVariantSlice& slice = package_slice();
  if (slice.num_variants() == 1) return std::nullopt;
  auto [first, second] = slice.split(common_extracted_);
  return std::pair{package_scope(context_, std::move(first)), package_scope(context_, std::move(second))};
}

void PackageScope::find_solved_variant() const {
  PackageVariant* only = slice_ ? slice_->only_variant() : nullptr;
  solved_ = only && (common_extracted_ || slice_->common_fams().empty()) ? only : nullptr;
  solved_known_ = true;
}

bool PackageScope::may_be_reduced_by(const PackageScope& other, ListedFamily known) const {
  if (holds_no_variants() || !slice_) return false;
  const std::optional<uint32_t> number = slice_->family_number(other.name_, known);
  if (!number) return false;
  return other.slice_ ? slice_->may_reduce_by_versions(*number, *other.slice_) : slice_->fam_requires().test(*number);
}

}  // namespace vek
