#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace ostrel::platform {
namespace {

// flock() locks belong to the open file, not the process: a second lock
// from this process is refused too, as one from another process is.
class LinuxFileLock final : public FileLock {
 public:
  explicit LinuxFileLock(int fd) : fd_(fd) {}
  ~LinuxFileLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

tl::expected<std::unique_ptr<FileLock>, LockError> LockFile(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) {
    return tl::unexpected(
        LockError{LockFailure::kUnavailable,
                  Error(fmt::format("Could not open the lock file {}: {}",
                                    path.string(), std::strerror(errno)))});
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    const bool held = error == EWOULDBLOCK;
    return tl::unexpected(LockError{
        held ? LockFailure::kHeld : LockFailure::kUnavailable,
        Error(
            held ? fmt::format("{} is locked by another process", path.string())
                 : fmt::format("Could not lock {}: {}", path.string(),
                               std::strerror(error)))});
  }
  return std::make_unique<LinuxFileLock>(fd);
}

}  // namespace ostrel::platform
