// The name of the user's locale as the operating system gives it.
#ifndef OSTREL_PLATFORM_LOCALE_NAME_H_
#define OSTREL_PLATFORM_LOCALE_NAME_H_

#include <string>

#include "base/result.h"

namespace ostrel::platform {

// On Windows the user's default locale ("ru-RU"); on Linux the first of
// LC_ALL, LC_MESSAGES and LANG that is set and not empty ("ru_RU.UTF-8").
// Fails when there is none.
Result<std::string> UserLocaleName();

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_LOCALE_NAME_H_
