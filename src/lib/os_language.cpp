/*
 * Reduces the user's locale name, as the platform layer reports it, to a bare lower-case language
 * code. DetectOSLanguage fetches the name and passes on its error; LanguageOfLocaleName does the
 * parsing and can be used alone.
 */
#include "lib/os_language.h"

#include "platform/locale_name.h"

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
  // "en_US.UTF-8" was cut to "en" and passes; a name starting with a separator leaves an empty
  // part and fails here.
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

Result<std::string> DetectOSLanguage() {
  Result<std::string> name = platform::UserLocaleName();
  if (!name) return Fail(name.error());
  return LanguageOfLocaleName(*name);
}

}  // namespace ostrel::lib
