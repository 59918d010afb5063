/*
 * Turns the resolver's failure records and loader problems into the exact sentences a solve
 * reports. Each record type renders itself into a string; conflicts and reductions append their
 * pieces to one growing buffer. FailureReason::description dispatches on the kind it holds and
 * joins the member texts under a fixed header. The functions in report build single-line messages
 * from the pieces they are given and add no quoting of their own.
 */
#include "resolver/report.h"

#include <utility>

#include "resolver/scope.h"
#include "resolver/slice.h"

namespace vek {

std::string DependencyConflict::to_string() const {
  std::string out = first.to_string();
  // The two sides, each in its own text form, are joined by a fixed marker with spaces around it.
  out += " <--!--> ";
  second.append_to(out);
  return out;
}

std::string Reduction::to_string() const {
  std::string out(name.view());
  out += '-';
  version.append_to(out);
  out += '[';
  // The index is optional. With index 2 the text reads name-version[2] requires ..., and without
  // one the brackets stay empty.
  if (index) out += std::to_string(*index);
  out += "] requires ";
  dependency.append_to(out);
  out += " (conflicts with ";
  conflicting.append_to(out);
  out += ')';
  return out;
}

std::string ScopeError::to_string() const {
  // Only the family-not-found kind prints the family. Every other kind dereferences request_, so
  // it must hold a request.
  if (kind_ == Kind::FamilyNotFound) return "package family not found: " + family_;
  return "package could not be found: " + request_->to_string();
}

namespace {

// `header`, then the items' texts joined by `separator`.
template <class Items, class Text>
std::string join(std::string header, const Items& items, std::string_view separator, Text text) {
  // `first` keeps the separator off the front. Items a, b and c give header + a + sep + b + sep +
  // c, and no items give the header alone.
  bool first = true;
  for (const auto& item : items) {
    if (!first) header += separator;
    first = false;
    header += text(item);
  }
  return header;
}

}  // namespace

std::string FailureReason::description() const {
  struct Describe {
    std::string operator()(const CompleteReduction& r) const {
      return join("the following package conflicts caused a complete reduction:\n", r.reductions, "\n",
                  [](const Reduction& x) { return x.to_string(); });
    }
    std::string operator()(const PackageConflicts& c) const {
      return join("the following package conflicts occurred:\n", c.conflicts, "\n",
                  [](const DependencyConflict& x) { return x.to_string(); });
    }
    std::string operator()(const CyclicDependency& c) const {
      // Nodes are (name, version) pairs printed as name-version and chained by arrows, so two
      // nodes read foo-1 --> bar-2 after the header line.
      return join("a cyclic dependency was detected:\n", c.nodes, " --> ",
                  [](const std::pair<std::string, VekVersion>& node) { return node.first + "-" + node.second.to_string(); });
    }
  };
  // std::visit calls the Describe overload for whichever alternative kind_ holds, so every
  // alternative needs an overload here or this will not compile.
  return std::visit(Describe{}, kind_);
}

namespace report {

std::string duplicate_package(std::string_view family, std::string_view version) {
  std::string out = "duplicate package: ";
  out += family;
  out += '-';
  out += version;
  return out;
}

std::string unexpected_status(SolverStatus status) {
  return "unexpected solver status: " + std::string(status_text(status));
}

std::string loader_raised(std::string_view quoted_family, std::string_view text) {
  // `quoted_family` goes in as given, so the caller supplies any quotes.
  std::string out = "load_family(";
  out += quoted_family;
  out += ") raised: ";
  out += text;
  return out;
}

std::string loader_not_a_sequence(std::string_view type_name) {
  return "load_family() must return a sequence of PackageData, not " + std::string(type_name);
}

std::string loader_item_not_package(std::string_view type_name) {
  return "load_family() returned an item that is not a PackageData: " + std::string(type_name);
}

std::string loader_duplicate_version(std::string_view quoted_family, std::string_view quoted_version) {
  std::string out = "load_family(";
  out += quoted_family;
  out += ") returned duplicate version ";
  out += quoted_version;
  return out;
}

}  // namespace report
}  // namespace vek
