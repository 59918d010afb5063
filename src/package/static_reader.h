// File: static_reader.h
//
// The static reader of package definition files (`package.py`). A package file
// is Python source that sets module-level names; most files set `name`,
// `version`, `requires` and `variants` to plain literals and wrap everything
// else in function bodies or `with scope(...)` blocks. The reader extracts
// those four fields without evaluating anything, in one forward pass over the
// bytes with constant look-ahead, and declines every file outside the subset
// it recognises; the caller then evaluates that file the slow way.
//
// An accepted file means exactly what Python makes of it: where a literal
// would evaluate to something other than its plain reading (an escape such as
// \x41 or \N{...}, a parenthesised string that looks like a tuple, a field
// rebound by other module-level code or through exec or globals(), a function
// of the file called as it loads, a foreign coding declaration...), the reader
// declines rather than guess. Skipped code may read what cannot change a
// field: `name` and `version` in the value of another assignment once they are
// set (uuid = "repo.%s" % name), and the namespace by a constant key
// (env = globals()["env"]). Declining is never an error.
//
// Example:
//   parse_static_package_py(
//       "\"\"\"A package.\"\"\"\n"
//       "name = 'foo'\n"
//       "version = '1.2.3'  # released\n"
//       "requires = ['python-3', 'bar-1+']\n"
//       "variants = [['app-2024'], ['app-2025']]\n"
//       "def commands():\n"
//       "    env.PATH.append('{root}/bin')\n")
//     -> PackageInfo{"foo", "1.2.3", {"python-3", "bar-1+"},
//                    {{"app-2024"}, {"app-2025"}}}
//   parse_static_package_py("import os\nname = 'foo'\n")   -> nothing
//   parse_static_package_py("name = 'a\\x41'\nversion = '1'\n") -> nothing
//
// The reader keeps no state between calls and allocates only the extracted
// values, so any number of calls may run at once on different threads.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vek {

// PackageInfo: the four fields the resolver needs, as the file assigns them.
struct PackageInfo {
  std::string name;     // the literal assigned to `name`
  std::string version;  // the literal assigned to `version`, not validated
  // The strings of `requires` (the C++ keyword takes the plain name); empty
  // when the file never assigns it.
  std::vector<std::string> requires_;
  // One list of strings per variant; empty when the file never assigns it.
  std::vector<std::vector<std::string>> variants;
};

// Reads `source` (UTF-8 text of one package file). Nothing when the file needs
// evaluation, uses a construct outside the recognised subset, or lacks `name`
// or `version`.
[[nodiscard]] std::optional<PackageInfo> parse_static_package_py(std::string_view source);

}  // namespace vek
