/*
 * Looks through the environment in order of priority and returns a copy, since the text getenv
 * points to may change later.
 */
#include <cstdlib>

#include "platform/locale_name.h"

namespace ostrel::platform {

Result<std::string> UserLocaleName() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') return std::string(value);
  }
  return Fail("None of LC_ALL, LC_MESSAGES and LANG is set");
}

}  // namespace ostrel::platform
