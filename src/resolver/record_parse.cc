/*
 * Parses a package record's version, returning the kept parse when one exists and keeping a new
 * parse only for a record held beyond the solve; an unparsable version text is a usage fault.
 */
#include "resolver/record_parse.h"

#include "base/fault.h"

namespace vek {

void ParsedPackageDeleter::operator()(ParsedPackage* parsed) const noexcept { delete parsed; }

VekVersion version_of(const PackageVersion& record, bool held_beyond_solve) {
  if (record.parsed) return record.parsed->version;
  std::optional<VekVersion> version = VekVersion::parse_from_string(record.version);
  if (!version) {
    usage_fault("invalid version '" + record.version + "': \"" + std::string(kInvalidVersionToken) + "\"");
  }
  // Kept so later calls return it at once, with requirements still absent and no list core; a
  // record only the solve holds is parsed again on each call.
  if (held_beyond_solve) record.parsed.reset(new ParsedPackage{*version, std::nullopt, nullptr});
  return *std::move(version);
}

}  // namespace vek
