// The process-wide message catalogue: texts by language and message key.
//
// Every catalogue file of the process goes into this one store. It is filled
// on the main thread at start-up and read from many tasks afterwards; all
// access is locked, so loading and translating may also overlap safely.
#ifndef OSTREL_LIB_CATALOGUE_H_
#define OSTREL_LIB_CATALOGUE_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ostrel::lib {

// Gives the text of a message key in one language, or the key itself when
// the catalogue has no text for it.
using TranslateFunc = std::function<std::string(std::string_view)>;

// Language tag of a catalogue file: the file name without its folders and
// its extension, in lower case ("locales/en.json" holds "en"). Fails when no
// name is left.
Result<std::string> CatalogueLanguage(std::string_view file_name);

// Parses one catalogue file, a JSON array of {"id": key, "translation":
// text}, into the process-wide catalogue under the language that the file
// name gives. Loading a key again for the same language replaces its text;
// an entry without a text (missing, null or empty "translation") leaves the
// key translating to itself. A file that fails to parse loads nothing.
Status LoadCatalogue(std::string_view file_name, std::string_view bytes);

// The translation function of `locale` (compared in lower case, "_" taken as
// "-"); fails when no catalogue of that language has been loaded. The
// function reads the catalogue when it is called, so keys loaded later are
// seen too.
Result<TranslateFunc> CatalogueTranslateFunc(std::string_view locale);

// The languages that have a catalogue, sorted.
std::vector<std::string> CatalogueLanguages();

}  // namespace ostrel::lib

#endif  // OSTREL_LIB_CATALOGUE_H_
