// Where the user's files live, and writing a file whole.
#ifndef OSTREL_PLATFORM_FOLDERS_H_
#define OSTREL_PLATFORM_FOLDERS_H_

#include <filesystem>
#include <string_view>

#include "base/result.h"

namespace ostrel::platform {

// The folder of the user's settings: on Linux $XDG_CONFIG_HOME/ostrel when
// XDG_CONFIG_HOME is an absolute path, else $HOME/.config/ostrel; on Windows
// %APPDATA%\Ostrel (the roaming application data folder). Fails when the
// system names no such folder.
Result<std::filesystem::path> SettingsFolder();

// The folder of the user's data (the history database): on Linux
// $XDG_DATA_HOME/ostrel when XDG_DATA_HOME is an absolute path, else
// $HOME/.local/share/ostrel; on Windows %LOCALAPPDATA%\Ostrel (the local
// application data folder, which does not roam). Fails when the system names
// no such folder.
Result<std::filesystem::path> DataFolder();

// Makes `folder` and the folders above it that are missing, each open to
// the user alone (on Linux mode 0700; on Windows the user's profile folders
// already keep others out).
Status MakePrivateFolders(const std::filesystem::path& folder);

// Writes `text` to a new file beside `path`, flushes it to the disk and puts
// it in the place of `path`, so that `path` is always either the old file or
// the new one, never a part of one. The folder must exist.
Status ReplaceFileContents(const std::filesystem::path& path,
                           std::string_view text);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_FOLDERS_H_
