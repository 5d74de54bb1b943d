/*
 * Asks Windows for the user's locale name and returns it as narrow text.
 */
#include <windows.h>

#include "platform/locale_name.h"
#include "platform/windows_text.h"

namespace ostrel::platform {

Result<std::string> UserLocaleName() {
  wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
  const int length = GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH);
  if (length <= 1) {
    return Fail("The user's default locale is unknown ({})",
                WindowsErrorText(GetLastError()));
  }
  // The length includes the terminator: "ru-RU" gives 6, and 5 characters are passed on.
  return Narrow(std::wstring_view(buffer, static_cast<size_t>(length - 1)));
}

}  // namespace ostrel::platform
