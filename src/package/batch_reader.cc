#include "package/batch_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/thread_pool.h"
#include "base/utf8.h"

namespace vek {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::optional<std::string> read_package_file_text(const std::string& path) {
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  // O_NONBLOCK: opening a FIFO must not wait for a writer (the type check
  // below then refuses it); regular files ignore the flag.
  const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) return std::nullopt;
  // Checked on the opened descriptor, so the file read is the file checked.
  struct stat st;
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (st.st_size < 0 || static_cast<unsigned long long>(st.st_size) > kMaxPackageFileBytes) return std::nullopt;

  // One byte more than the size, so that the read which finds the end needs
  // no larger buffer.
  std::string text(static_cast<size_t>(st.st_size) + 1, '\0');
  size_t filled = 0;
  for (;;) {
    if (filled == text.size()) {
      // The file grew since fstat: read on, up to one byte past the limit so
      // that an oversized file shows.
      if (text.size() > kMaxPackageFileBytes) return std::nullopt;
      text.resize(std::min(std::max<size_t>(text.size() * 2, 4096), kMaxPackageFileBytes + 1));
    }
    const ssize_t got = ::read(file.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<size_t>(got);
  }
  if (filled > kMaxPackageFileBytes) return std::nullopt;
  text.resize(filled);
  if (!utf8::is_valid(text)) return std::nullopt;
  return text;
}

std::optional<PackageInfo> read_static_package_file(const std::string& path) {
  const std::optional<std::string> text = read_package_file_text(path);
  if (!text) return std::nullopt;
  return parse_static_package_py(*text);
}

std::vector<std::optional<PackageInfo>> read_static_package_files(std::span<const std::string> paths) {
  return ThreadPool::shared().parallel_map<std::optional<PackageInfo>>(
      paths.size(), [paths](size_t i) { return read_static_package_file(paths[i]); });
}

}  // namespace vek
