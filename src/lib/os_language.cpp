#include "lib/os_language.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace ostrel::lib {

namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

Result<std::string> LanguageOfLocaleName(std::string_view name) {
  if (name.empty()) return Fail("The locale name is empty");
  // The language ends where the territory, code set or modifier begins.
  const std::string_view language = name.substr(0, name.find_first_of("_-.@"));
  if (language == "C" || language == "POSIX") {
    return Fail("The locale \"{}\" names no language", name);
  }
  if (language.size() < 2 || language.size() > 3) {
    return Fail("The locale \"{}\" names no language", name);
  }
  std::string out;
  for (char c : language) {
    if (!IsAsciiLetter(c)) {
      return Fail("The locale \"{}\" names no language", name);
    }
    out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  }
  return out;
}

#ifdef _WIN32

Result<std::string> DetectOSLanguage() {
  wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
  const int length = GetUserDefaultLocaleName(buffer, LOCALE_NAME_MAX_LENGTH);
  if (length <= 0) {
    return Fail("The user's default locale is unknown (error {})",
                static_cast<unsigned long>(GetLastError()));
  }
  // Locale names such as "ru-RU" are plain ASCII.
  std::string name;
  for (int i = 0; i < length && buffer[i] != L'\0'; ++i) {
    name.push_back(buffer[i] < 0x80 ? static_cast<char>(buffer[i]) : '?');
  }
  return LanguageOfLocaleName(name);
}

#else

Result<std::string> DetectOSLanguage() {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && value[0] != '\0') {
      return LanguageOfLocaleName(value);
    }
  }
  return Fail("None of LC_ALL, LC_MESSAGES and LANG is set");
}

#endif

}  // namespace ostrel::lib
