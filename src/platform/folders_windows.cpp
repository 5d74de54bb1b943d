// windows.h comes first, the other headers build on it.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <fstream>

#include "platform/folders.h"
#include "platform/random.h"
#include "platform/windows_text.h"

namespace ostrel::platform {
namespace fs = std::filesystem;

// Asks the shell for the folder and appends the program's own name; nothing is created here.
Result<fs::path> SettingsFolder() {
  wchar_t* folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    // The shell's string is the caller's to free, after a failure as well.
    if (folder != nullptr) CoTaskMemFree(folder);
    return Fail(
        "No folder for the settings file: the application data folder is "
        "unknown ({})",
        WindowsErrorText(static_cast<unsigned long>(result)));
  }
  // The path takes its own copy, so the string can be freed before the return.
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path / L"Ostrel";
}

// Works as SettingsFolder does, with the same rule for freeing the string.
Result<fs::path> DataFolder() {
  wchar_t* folder = nullptr;
  const HRESULT result =
      SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  if (FAILED(result) || folder == nullptr) {
    if (folder != nullptr) CoTaskMemFree(folder);
    return Fail(
        "No folder for the user's data: the local application data folder "
        "is unknown ({})",
        WindowsErrorText(static_cast<unsigned long>(result)));
  }
  fs::path path(folder);
  CoTaskMemFree(folder);
  return path / L"Ostrel";
}

Status MakePrivateFolders(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A folder that already exists leaves `ec` clear, so it counts as success.
  if (ec) {
    return Fail("Could not create the folder {}: {}", folder.string(),
                ec.message());
  }
  return Ok();
}

Status ReplaceFileContents(const fs::path& path, std::string_view text) {
  const fs::path folder =
      path.has_parent_path() ? path.parent_path() : fs::path(".");
  Bytes random = RandomBytes(6);
  std::wstring suffix = L".";
  // Two hex digits per byte, so the six bytes add twelve characters after the dot.
  for (uint8_t b : random) suffix += Widen(fmt::format("{:02x}", b));
  const fs::path temp = folder / (path.filename().wstring() + suffix);
  // CREATE_NEW fails when the name is taken, so no existing file is overwritten. The share mode of
  // 0 keeps others from opening the file while it is written.
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return Fail("{}", WindowsErrorText(GetLastError()));
  }
  Status written = Ok();
  while (!text.empty()) {
    // WriteFile takes its count as a DWORD; pieces of at most 1 MiB keep the cast from cutting a
    // larger size. A text of 2.5 MiB takes at least three writes.
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(text.size(), 1 << 20));
    DWORD done = 0;
    if (!WriteFile(file, text.data(), chunk, &done, nullptr) || done == 0) {
      written = Fail("{}", WindowsErrorText(GetLastError()));
      break;
    }
    text.remove_prefix(done);
  }
  // The data has to be on the disk before the move gives it the final name.
  if (written && !FlushFileBuffers(file)) {
    written = Fail("{}", WindowsErrorText(GetLastError()));
  }
  // Closed before the move, which the unshared handle would otherwise block.
  CloseHandle(file);
  if (written &&
      !MoveFileExW(temp.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    written = Fail("{}", WindowsErrorText(GetLastError()));
  }
  // The error text is already in `written`, so the delete cannot change what is reported.
  if (!written) DeleteFileW(temp.c_str());
  return written;
}

}  // namespace ostrel::platform
