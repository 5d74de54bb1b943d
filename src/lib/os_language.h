// Detection of the operating system's language.
#ifndef OSTREL_LIB_OS_LANGUAGE_H_
#define OSTREL_LIB_OS_LANGUAGE_H_

#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::lib {

// The language part of a locale name as a lower-case code: "ru_RU.UTF-8",
// "ru-RU" and "ru" give "ru", "fr_FR@euro" gives "fr". Fails for an empty
// name, for "C" and "POSIX" (with or without a code set), and for names
// whose language part is not two or three letters.
Result<std::string> LanguageOfLocaleName(std::string_view name);

// The language of the user's locale. On Windows the user's default locale;
// elsewhere the first of LC_ALL, LC_MESSAGES and LANG that is set and not
// empty. Fails when none is set or the locale names no language.
Result<std::string> DetectOSLanguage();

}  // namespace ostrel::lib

#endif  // OSTREL_LIB_OS_LANGUAGE_H_
