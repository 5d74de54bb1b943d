// UTF-8 and UTF-16 for the Windows API, and the texts of its error codes.
// Used by the Windows files of this folder and by the Windows tray only.
#ifndef OSTREL_PLATFORM_WINDOWS_TEXT_H_
#define OSTREL_PLATFORM_WINDOWS_TEXT_H_

#include <string>
#include <string_view>

namespace ostrel::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);
// The system's text for an error code (GetLastError), with the code; the
// messages of `module` (such as "winhttp.dll") first when it is given.
std::string WindowsErrorText(unsigned long code,
                             const wchar_t* module = nullptr);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_WINDOWS_TEXT_H_
