// Gives every user-visible text in the user's language, from the
// process-wide message catalogue.
#ifndef OSTREL_LIB_TRANSLATOR_H_
#define OSTREL_LIB_TRANSLATOR_H_

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/bytes.h"
#include "base/result.h"
#include "lib/catalogue.h"

namespace ostrel::lib {

// Catalogue files by file name ("en.json" → its bytes).
using TResource = std::map<std::string, Bytes>;
// Operating-system language → locale to use ("be" → "ru").
using LangMatch = std::map<std::string, std::string>;
// Values for the placeholders "{{.Name}}" of a catalogue text.
using TranslateArgs = std::map<std::string, std::string>;

class Translator {
 public:
  virtual ~Translator() = default;

  // Loads every catalogue file of `resource` into the process-wide
  // catalogue; returns the first failure, files loaded before it stay.
  virtual Status LoadResource(const TResource& resource) = 0;
  // The chosen language; empty until one is chosen.
  virtual std::string Locale() const = 0;
  // The language used when none is chosen or none fits the system's.
  virtual std::string DefaultLocale() const = 0;
  // Chooses `locale`; fails and changes nothing when it has no catalogue.
  virtual Status SetLocale(std::string_view locale) = 0;
  // Chooses the locale that `lang_match` gives for the operating system's
  // language, or the default locale when it gives none.
  virtual Status SetLocaleByOSLang(const LangMatch& lang_match) = 0;
  // The text of `translation_id` in the chosen language (the default one when
  // none was chosen yet), or the key itself when the catalogue has no text.
  // Empty when the default language has no catalogue.
  virtual std::string T(std::string_view translation_id,
                        const TranslateArgs& arguments) = 0;

  std::string T(std::string_view translation_id) {
    return T(translation_id, TranslateArgs{});
  }
};

class TranslatorImpl : public Translator {
 public:
  explicit TranslatorImpl(std::string default_locale);

  Status LoadResource(const TResource& resource) override;
  std::string Locale() const override;
  std::string DefaultLocale() const override;
  Status SetLocale(std::string_view locale) override;
  Status SetLocaleByOSLang(const LangMatch& lang_match) override;
  using Translator::T;
  std::string T(std::string_view translation_id,
                const TranslateArgs& arguments) override;

 private:
  const std::string default_locale_;

  // The shell's translator is used by the main thread and the tray's task.
  mutable std::mutex mutex_;
  // Absent until a language is chosen.
  TranslateFunc translate_;
  std::string locale_;
};

// A translator that uses `default_locale` until another language is chosen.
std::unique_ptr<Translator> NewTranslator(std::string default_locale);

}  // namespace ostrel::lib

#endif  // OSTREL_LIB_TRANSLATOR_H_
