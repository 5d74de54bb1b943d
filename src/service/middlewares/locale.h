// The language in which a request's messages are translated, from its
// "Accept-Language" header: English or Russian, English when in doubt.
#ifndef OSTREL_SERVICE_MIDDLEWARES_LOCALE_H_
#define OSTREL_SERVICE_MIDDLEWARES_LOCALE_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/context.h"

namespace ostrel::service {

// The context key under which the request's locale ("en" or "ru") is kept.
inline constexpr char kLocaleKey[] = "locale";

// One language range of an "Accept-Language" header.
struct LanguageRange {
  std::string tag;  // "ru-RU", "*"
  double weight = 1;
};

// Parses a weighted list of language tags ("ru-RU,ru;q=0.9,en;q=0.8"):
// ranges in order of falling weight (equal weights keep their order), ranges
// of weight 0 left out. None for a malformed header: a tag that is not a
// well-formed language tag, or a weight that is not a number from 0 to 1.
std::optional<std::vector<LanguageRange>> ParseAcceptLanguage(
    std::string_view header);

// "en" or "ru": the best match of the header among English then Russian;
// "en" for an empty or malformed header and when nothing matches.
std::string MatchLocale(std::string_view accept_language);

// Stores MatchLocale of the request's header under kLocaleKey, then runs
// the rest of the chain.
http::Handler SetLocaleMiddleware();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MIDDLEWARES_LOCALE_H_
