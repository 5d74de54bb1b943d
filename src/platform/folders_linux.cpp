/*
 * Finds the user's folders from the environment, creates folders, and replaces a file by way of a
 * temporary one. SettingsFolder and DataFolder only build a path; the folder has to be there,
 * through MakePrivateFolders if need be, before ReplaceFileContents can put a file in it.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/folders.h"

namespace ostrel::platform {
namespace fs = std::filesystem;

Result<fs::path> SettingsFolder() {
  // An empty value is not an absolute path either, so it falls through to HOME.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "ostrel";
  }
  if (const char* home = std::getenv("HOME");
      home != nullptr && *home != '\0') {
    return fs::path(home) / ".config" / "ostrel";
  }
  return Fail(
      "No folder for the settings file: neither XDG_CONFIG_HOME nor HOME is "
      "set");
}

Result<fs::path> DataFolder() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME");
      xdg != nullptr && fs::path(xdg).is_absolute()) {
    return fs::path(xdg) / "ostrel";
  }
  if (const char* home = std::getenv("HOME");
      home != nullptr && *home != '\0') {
    return fs::path(home) / ".local" / "share" / "ostrel";
  }
  return Fail(
      "No folder for the user's data: neither XDG_DATA_HOME nor HOME is set");
}

Status MakePrivateFolders(const fs::path& folder) {
  std::error_code ec;
  const fs::file_status status = fs::status(folder, ec);
  if (fs::is_directory(status)) return Ok();
  // The type decides, not `ec`, which may be set for a name that is merely missing.
  if (status.type() != fs::file_type::not_found) {
    return Fail("Could not create the folder {}: {}", folder.string(),
                ec ? ec.message() : "the name is taken by a file");
  }
  const fs::path parent = folder.parent_path();
  // Parents come first. The recursion ends at an existing folder, at the root, which is its own
  // parent, or at the empty parent of a relative path.
  if (!parent.empty() && parent != folder) {
    if (Status made = MakePrivateFolders(parent); !made) return made;
  }
  // EEXIST is accepted because another process may have made the folder since the check above.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail("Could not create the folder {}: {}", folder.string(),
                std::strerror(errno));
  }
  return Ok();
}

Status ReplaceFileContents(const fs::path& path, std::string_view text) {
  const fs::path folder =
      path.has_parent_path() ? path.parent_path() : fs::path(".");
  // The temporary file is in the same folder so that the rename stays within one file system.
  // mkstemp writes the name it chose into `temp` and creates the file with mode 0600, which `path`
  // then has.
  std::string temp = (folder / (path.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Fail("{}", std::strerror(errno));
  Status written = Ok();
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      written = Fail("{}", std::strerror(errno));
      break;
    }
    // A write may take only part of the text; the loop goes on with the rest.
    text.remove_prefix(static_cast<size_t>(n));
  }
  // Flushed before the rename, or a crash could leave `path` naming a file whose data never
  // reached the disk.
  if (written && ::fsync(fd) != 0) written = Fail("{}", std::strerror(errno));
  // The descriptor is closed after a failure too, but the first error is the one reported.
  if (::close(fd) != 0 && written) written = Fail("{}", std::strerror(errno));
  if (written && ::rename(temp.c_str(), path.c_str()) != 0) {
    written = Fail("{}", std::strerror(errno));
  }
  if (!written) ::unlink(temp.c_str());
  return written;
}

}  // namespace ostrel::platform
