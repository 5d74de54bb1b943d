/*
 * Keeps message texts by language in one shared store and hands out functions that translate from
 * it. LoadCatalogue takes the language from the file name, parses all entries without a lock, then
 * merges them under an exclusive one. Translation functions hold only their language tag and look
 * the text up under a shared lock at each call. File names and requested locales pass through
 * NormalizeLanguage, so they compare equal whatever their case or separator.
 */
#include "lib/catalogue.h"

#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <shared_mutex>
#include <utility>

#include "base/json.h"

namespace ostrel::lib {

namespace {

using Texts = std::map<std::string, std::string, std::less<>>;

// `mutex` guards `languages` and the texts inside it: exclusive to change them, shared to read.
struct Catalogue {
  std::shared_mutex mutex;
  std::map<std::string, Texts, std::less<>> languages;
};

// Never destroyed, so tasks still translating while the process ends are
// safe.
Catalogue& TheCatalogue() {
  static Catalogue* catalogue = new Catalogue;
  return *catalogue;
}

// Makes "pt_BR" into "pt-br". Only ASCII letters change, whatever the process locale.
std::string NormalizeLanguage(std::string_view tag) {
  std::string out(tag);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  return out;
}

}  // namespace

Result<std::string> CatalogueLanguage(std::string_view file_name) {
  std::string_view name = file_name;
  // The folders go first, or a dot in a folder name would be taken for the extension:
  // "my.texts/en" would shrink to "my".
  if (size_t slash = name.find_last_of("/\\"); slash != name.npos) {
    name.remove_prefix(slash + 1);
  }
  // Only the last extension is cut, so "en.msg.json" gives "en.msg", while ".json" leaves nothing
  // and fails below.
  if (size_t dot = name.rfind('.'); dot != name.npos) {
    name = name.substr(0, dot);
  }
  if (name.empty()) {
    return Fail("Catalogue file name \"{}\" names no language", file_name);
  }
  return NormalizeLanguage(name);
}

Status LoadCatalogue(std::string_view file_name, std::string_view bytes) {
  Result<std::string> language = CatalogueLanguage(file_name);
  if (!language) return Fail(language.error());

  Result<nlohmann::json> parsed = ParseJson(bytes);
  if (!parsed) {
    return Fail("Catalogue {} could not be parsed: {}", file_name,
                parsed.error().message());
  }
  const nlohmann::json& json = *parsed;
  if (!json.is_array()) {
    return Fail("Catalogue {} is not a JSON array", file_name);
  }

  // Parse the whole file before touching the shared catalogue, so a broken
  // file loads nothing.
  std::vector<std::pair<std::string, std::string>> entries;
  entries.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    const nlohmann::json& entry = json[i];
    if (!entry.is_object()) {
      return Fail("Catalogue {}: entry {} is not an object", file_name, i);
    }
    auto id = entry.find("id");
    // The order of the tests matters: get_ref throws on a value that is not a string.
    if (id == entry.end() || !id->is_string() ||
        id->get_ref<const std::string&>().empty()) {
      return Fail("Catalogue {}: entry {} has no \"id\" text", file_name, i);
    }
    std::string text;
    auto translation = entry.find("translation");
    if (translation != entry.end() && !translation->is_null()) {
      if (!translation->is_string()) {
        return Fail("Catalogue {}: the \"translation\" of \"{}\" is not a text",
                    file_name, id->get_ref<const std::string&>());
      }
      text = translation->get<std::string>();
    }
    entries.emplace_back(id->get<std::string>(), std::move(text));
  }

  Catalogue& catalogue = TheCatalogue();
  std::unique_lock lock(catalogue.mutex);
  // Creates the language if it is new, even for an empty array; its translation function then
  // returns each key unchanged.
  Texts& texts = catalogue.languages[*language];
  // Entries apply in file order, so the last of a repeated id decides, and an empty text there
  // removes what an earlier entry or file had set.
  for (auto& [id, text] : entries) {
    if (text.empty()) {
      texts.erase(id);
    } else {
      texts.insert_or_assign(std::move(id), std::move(text));
    }
  }
  return Ok();
}

Result<TranslateFunc> CatalogueTranslateFunc(std::string_view locale) {
  std::string language = NormalizeLanguage(locale);
  {
    Catalogue& catalogue = TheCatalogue();
    std::shared_lock lock(catalogue.mutex);
    // This check is what lets the returned function use the result of find without comparing it to
    // end().
    if (language.empty() || !catalogue.languages.contains(language)) {
      return Fail("No message catalogue for the language \"{}\"", locale);
    }
  }
  return TranslateFunc([language = std::move(language)](std::string_view id) {
    Catalogue& catalogue = TheCatalogue();
    std::shared_lock lock(catalogue.mutex);
    // The language stays: the catalogue only grows.
    const Texts& texts = catalogue.languages.find(language)->second;
    auto it = texts.find(id);
    // The text is copied while the lock is still held, so a later load cannot change what the
    // caller got.
    return it != texts.end() ? it->second : std::string(id);
  });
}

std::vector<std::string> CatalogueLanguages() {
  Catalogue& catalogue = TheCatalogue();
  std::shared_lock lock(catalogue.mutex);
  std::vector<std::string> languages;
  for (const auto& [language, texts] : catalogue.languages) {
    languages.push_back(language);
  }
  return languages;
}

}  // namespace ostrel::lib
