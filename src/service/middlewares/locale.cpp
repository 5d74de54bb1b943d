#include "service/middlewares/locale.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/text.h"

namespace ostrel::service {
namespace {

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

// The tag in lower case with "-" between its subtags ("pt_BR" -> "pt-br").
std::string FoldTag(std::string_view tag) {
  std::string out = AsciiLower(tag);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// The lookup of RFC 4647 (section 3.4) over our catalogues: the range as it
// stands, then shorter and shorter (a trailing singleton goes with the subtag
// after it), compared without regard to case. Empty when nothing fits.
std::string Lookup(std::string_view range) {
  static constexpr std::string_view kSupported[] = {"en", "ru"};
  std::string tag = FoldTag(range);
  while (!tag.empty()) {
    for (std::string_view supported : kSupported) {
      if (tag == supported) return std::string(supported);
    }
    size_t dash = tag.rfind('-');
    if (dash == std::string::npos) break;
    tag.resize(dash);
    dash = tag.rfind('-');
    if (dash != std::string::npos && dash + 2 == tag.size()) tag.resize(dash);
  }
  return {};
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
  // The ranges in order of preference; "*" names no language of its own,
  // and English is the default.
  for (const LanguageRange& range : *ranges) {
    if (range.tag == "*") continue;
    if (std::string match = Lookup(range.tag); !match.empty()) return match;
  }
  return "en";
}

http::Handler SetLocaleMiddleware() {
  return [](http::Context& c) {
    c.Set(kLocaleKey, MatchLocale(c.Header("Accept-Language")));
    c.Next();
  };
}

}  // namespace ostrel::service
