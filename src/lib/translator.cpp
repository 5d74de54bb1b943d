/*
 * Pairs one chosen locale with the catalogue function that translates for it, and turns message
 * ids into finished text. Choosing a locale fetches the function first and then stores it with the
 * name under one mutex, so readers see a matching pair. A lookup made before any choice adopts the
 * default locale. Catalogues have to be loaded before a locale is set, because a locale without
 * one is refused.
 */
#include "lib/translator.h"

#include <utility>

#include "lib/os_language.h"

namespace ostrel::lib {

namespace {

// Replaces each "{{.Name}}" whose name `arguments` holds; other text,
// inserted values included, stays as it is.
std::string FillPlaceholders(const std::string& text,
                             const TranslateArgs& arguments) {
  if (arguments.empty()) return text;
  std::string out;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t open = text.find("{{.", pos);
    if (open == text.npos) break;
    const size_t close = text.find("}}", open + 3);
    if (close == text.npos) break;
    out.append(text, pos, open - pos);
    // For "Hi {{.Name}}!" open is 3 and close is 10, so the name is the 4 characters from 6, and
    // the scan resumes at 12.
    auto it = arguments.find(text.substr(open + 3, close - open - 3));
    if (it != arguments.end()) {
      out.append(it->second);
    } else {
      out.append(text, open, close + 2 - open);
    }
    pos = close + 2;
  }
  out.append(text, pos);
  return out;
}

}  // namespace

TranslatorImpl::TranslatorImpl(std::string default_locale)
    : default_locale_(std::move(default_locale)) {}

Status TranslatorImpl::LoadResource(const TResource& resource) {
  for (const auto& [file_name, bytes] : resource) {
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()),
                                bytes.size());
    if (Status s = LoadCatalogue(file_name, text); !s) return s;
  }
  return Ok();
}

std::string TranslatorImpl::Locale() const {
  std::lock_guard lock(mutex_);
  return locale_;
}

std::string TranslatorImpl::DefaultLocale() const { return default_locale_; }

Status TranslatorImpl::SetLocale(std::string_view locale) {
  // Fetched before anything is stored, so a failure leaves the earlier function and name in place.
  Result<TranslateFunc> translate = CatalogueTranslateFunc(locale);
  if (!translate) return Fail(translate.error());
  std::lock_guard lock(mutex_);
  translate_ = std::move(*translate);
  locale_ = std::string(locale);
  return Ok();
}

Status TranslatorImpl::SetLocaleByOSLang(const LangMatch& lang_match) {
  Result<std::string> language = DetectOSLanguage();
  if (!language) {
    return Fail("Could not detect language. Error: {}\n",
                language.error().message());
  }
  std::string locale = default_locale_;
  if (auto it = lang_match.find(*language); it != lang_match.end()) {
    locale = it->second;
  }
  return SetLocale(locale);
}

std::string TranslatorImpl::T(std::string_view translation_id,
                              const TranslateArgs& arguments) {
  TranslateFunc translate;
  {
    std::lock_guard lock(mutex_);
    if (locale_.empty()) {
      Result<TranslateFunc> fallback = CatalogueTranslateFunc(default_locale_);
      // locale_ stays empty here, so the next call tries the default catalogue again.
      if (!fallback) return std::string();
      translate_ = std::move(*fallback);
      locale_ = default_locale_;
    }
    // Translating through a copy lets the lock go before the lookup and the filling run.
    translate = translate_;
  }
  return FillPlaceholders(translate(translation_id), arguments);
}

std::unique_ptr<Translator> NewTranslator(std::string default_locale) {
  return std::make_unique<TranslatorImpl>(std::move(default_locale));
}

}  // namespace ostrel::lib
