#include "service/middlewares/locale.h"

#include <unicode/localematcher.h>
#include <unicode/locid.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace ostrel::service {
namespace {

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// Subtags of one to eight letters or digits, separated by "-" or "_".
bool WellFormedTag(std::string_view tag) {
  if (tag.empty() || tag.size() > 64) return false;
  size_t run = 0;
  for (const char c : tag) {
    if (c == '-' || c == '_') {
      if (run == 0) return false;
      run = 0;
    } else if (std::isalnum(static_cast<unsigned char>(c))) {
      if (++run > 8) return false;
    } else {
      return false;
    }
  }
  return run > 0;
}

// "0", "0.5", "1", "1.000": a weight as RFC 9110 writes it.
std::optional<double> ParseWeight(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (text[0] != '0' && text[0] != '1') return std::nullopt;
  if (text.size() > 1) {
    if (text[1] != '.' || text.size() == 2) return std::nullopt;
    for (size_t i = 2; i < text.size(); ++i) {
      if (!std::isdigit(static_cast<unsigned char>(text[i]))) {
        return std::nullopt;
      }
    }
  }
  double weight = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), weight);
  if (ec != std::errc() || end != text.data() + text.size() || weight > 1) {
    return std::nullopt;
  }
  return weight;
}

// English first: the fallback. Built once; matching only reads it.
const icu::LocaleMatcher* Matcher() {
  static const icu::LocaleMatcher* matcher = [] {
    UErrorCode status = U_ZERO_ERROR;
    const std::vector<icu::Locale> supported = {icu::Locale("en"),
                                                icu::Locale("ru")};
    auto* built = new icu::LocaleMatcher(
        icu::LocaleMatcher::Builder()
            .setSupportedLocales(supported.begin(), supported.end())
            .setDefaultLocale(&supported[0])
            .build(status));
    if (U_FAILURE(status)) {
      delete built;
      return static_cast<icu::LocaleMatcher*>(nullptr);
    }
    return built;
  }();
  return matcher;
}

}  // namespace

std::optional<std::vector<LanguageRange>> ParseAcceptLanguage(
    std::string_view header) {
  std::vector<LanguageRange> ranges;
  while (!header.empty()) {
    const size_t comma = header.find(',');
    const std::string_view entry = Trim(header.substr(0, comma));
    header = comma == std::string_view::npos ? std::string_view()
                                             : header.substr(comma + 1);
    if (entry.empty()) continue;
    const size_t semicolon = entry.find(';');
    LanguageRange range;
    const std::string_view tag = Trim(entry.substr(0, semicolon));
    if (tag != "*" && !WellFormedTag(tag)) return std::nullopt;
    range.tag = std::string(tag);
    if (semicolon != std::string_view::npos) {
      const std::string_view param = Trim(entry.substr(semicolon + 1));
      if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q')) {
        return std::nullopt;
      }
      const std::string_view value = Trim(param.substr(1));
      if (value.empty() || value[0] != '=') return std::nullopt;
      auto weight = ParseWeight(Trim(value.substr(1)));
      if (!weight) return std::nullopt;
      range.weight = *weight;
    }
    if (range.weight > 0) ranges.push_back(std::move(range));
  }
  std::stable_sort(ranges.begin(), ranges.end(),
                   [](const LanguageRange& a, const LanguageRange& b) {
                     return a.weight > b.weight;
                   });
  return ranges;
}

std::string MatchLocale(std::string_view accept_language) {
  if (Trim(accept_language).empty()) return "en";
  auto ranges = ParseAcceptLanguage(accept_language);
  if (!ranges) return "en";
  std::vector<icu::Locale> desired;
  for (const LanguageRange& range : *ranges) {
    if (range.tag == "*") continue;
    std::string tag = range.tag;
    std::replace(tag.begin(), tag.end(), '_', '-');
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale locale = icu::Locale::forLanguageTag(tag, status);
    if (U_FAILURE(status) || locale.isBogus()) continue;
    desired.push_back(std::move(locale));
  }
  const icu::LocaleMatcher* matcher = Matcher();
  if (desired.empty() || matcher == nullptr) return "en";
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale::RangeIterator<std::vector<icu::Locale>::const_iterator> it(
      desired.begin(), desired.end());
  const icu::Locale* best = matcher->getBestMatch(it, status);
  if (U_FAILURE(status) || best == nullptr) return "en";
  return std::string(best->getLanguage()) == "ru" ? "ru" : "en";
}

http::Handler SetLocaleMiddleware() {
  // Built before the first request rather than on it.
  Matcher();
  return [](http::Context& c) {
    c.Set(kLocaleKey, MatchLocale(c.Header("Accept-Language")));
    c.Next();
  };
}

}  // namespace ostrel::service
