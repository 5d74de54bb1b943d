// An exclusive lock on a file, held for as long as its owner lives, so that
// two processes never write one database at once.
#ifndef OSTREL_PLATFORM_FILE_LOCK_H_
#define OSTREL_PLATFORM_FILE_LOCK_H_

#include <filesystem>
#include <memory>

#include "base/result.h"

namespace ostrel::platform {

class FileLock {
 public:
  virtual ~FileLock() = default;
};

// What stopped a lock from being taken.
enum class LockFailure {
  // Another holder has it (another process, or another lock in this one).
  kHeld,
  // The lock file could not be made or opened (a read-only folder, ...).
  kUnavailable,
};

struct LockError {
  LockFailure failure;
  Error error;
};

// Creates `path` when missing and locks it without waiting; the lock goes
// with the returned object (or with the process, should it end). The file
// itself stays behind.
tl::expected<std::unique_ptr<FileLock>, LockError> LockFile(
    const std::filesystem::path& path);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_FILE_LOCK_H_
