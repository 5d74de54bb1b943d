// windows.h comes first, the other headers build on it.
// clang-format off
#include <windows.h>
// clang-format on

#include "platform/file_lock.h"
#include "platform/windows_text.h"

namespace ostrel::platform {
namespace {

class WindowsFileLock final : public FileLock {
 public:
  explicit WindowsFileLock(HANDLE file) : file_(file) {}
  ~WindowsFileLock() override {
    OVERLAPPED where = {};
    UnlockFileEx(file_, 0, MAXDWORD, MAXDWORD, &where);
    CloseHandle(file_);
  }

 private:
  HANDLE file_;
};

}  // namespace

tl::expected<std::unique_ptr<FileLock>, LockError> LockFile(
    const std::filesystem::path& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return tl::unexpected(LockError{
        LockFailure::kUnavailable,
        Error(fmt::format("Could not open the lock file {}: {}", path.string(),
                          WindowsErrorText(GetLastError())))});
  }
  // The whole file, exclusively, without waiting. Like flock() on Linux,
  // the lock is the handle's: a second handle in this process is refused.
  OVERLAPPED where = {};
  if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                  MAXDWORD, MAXDWORD, &where)) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    const bool held = error == ERROR_LOCK_VIOLATION;
    return tl::unexpected(LockError{
        held ? LockFailure::kHeld : LockFailure::kUnavailable,
        Error(
            held ? fmt::format("{} is locked by another process", path.string())
                 : fmt::format("Could not lock {}: {}", path.string(),
                               WindowsErrorText(error)))});
  }
  return std::make_unique<WindowsFileLock>(file);
}

}  // namespace ostrel::platform
