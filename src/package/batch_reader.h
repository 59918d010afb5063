// File: batch_reader.h
//
// Reading package definition files from disk for the static reader: one file
// per path, or a whole list of paths on the process-wide thread pool.
//
// A path names the file itself (nothing is appended, no directory is
// searched). Every way a file can fail to give a result gives nothing, never
// an error: a missing file, no permission, something that is not a regular
// file (a directory, a FIFO, a device, a socket: those are never read from),
// a file larger than kMaxPackageFileBytes, contents that are not UTF-8, and a
// file the reader declines.
//
// Example:
//   read_static_package_files({"/pkgs/foo/1.0/package.py", "/nowhere", "/dev/zero"})
//     -> {PackageInfo{"foo", "1.0", ...}, nullopt, nullopt}
//
// Paths are native byte strings; a path holding a NUL byte names no file.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "package/static_reader.h"

namespace vek {

// No package definition is this large; larger files are not read.
inline constexpr size_t kMaxPackageFileBytes = size_t{64} << 20;

// The whole text of the regular file at `path`, if it is at most
// kMaxPackageFileBytes and valid UTF-8.
std::optional<std::string> read_package_file_text(const std::string& path);

// read_package_file_text, then parse_static_package_py.
std::optional<PackageInfo> read_static_package_file(const std::string& path);

// read_static_package_file for every path, on the thread pool; entry i is
// the result for paths[i].
std::vector<std::optional<PackageInfo>> read_static_package_files(std::span<const std::string> paths);

}  // namespace vek
