/*
 * Reads and sets variables through the wide Windows calls, converting names and values with Widen
 * and Narrow.
 */
#include <windows.h>

#include <cstdlib>

#include "platform/environment.h"
#include "platform/windows_text.h"

namespace ostrel::platform {

std::optional<std::string> GetEnv(const std::string& name) {
  const std::wstring wide = Widen(name);
  const DWORD size = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (size == 0) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length =
      GetEnvironmentVariableW(wide.c_str(), value.data(), size);
  // The first call counts the terminating null, this one does not: 4, then 3 for a value of "abc".
  value.resize(length);
  return Narrow(value);
}

void SetEnv(const std::string& name, const std::string& value) {
  const std::wstring wide_name = Widen(name);
  const std::wstring wide_value = Widen(value);
  // The C library keeps a copy of its own.
  _wputenv_s(wide_name.c_str(), wide_value.c_str());
  // Sets the process's own block, which GetEnv reads.
  SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
}

}  // namespace ostrel::platform
