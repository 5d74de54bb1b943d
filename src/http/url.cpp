/*
 * Takes request targets and query strings apart. SplitTarget only cuts and returns views into the
 * caller's text; ParseQuery cuts first and decodes afterwards, so an encoded '&' or '=' stays part
 * of a key or value.
 */
#include "http/url.h"

#include "base/text.h"

namespace ostrel::http {

std::optional<std::string> PercentDecode(std::string_view text,
                                         bool plus_is_space) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%41" becomes 4 * 16 + 1 = 65, 'A', while "%4" fails the whole
      // text.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigit(text[i + 1]);
      const int low = HexDigit(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::pair<std::string_view, std::string_view> SplitTarget(
    std::string_view target) {
  const size_t mark = target.find('?');
  if (mark == std::string_view::npos) return {target, {}};
  return {target.substr(0, mark), target.substr(mark + 1)};
}

// Appends to `out` in order and keeps duplicates: "a=1&&b&a=2" adds a=1, b with an empty value,
// and a=2.
void ParseQuery(std::string_view query, Values& out) {
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view field = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view()
                                          : query.substr(amp + 1);
    if (field.empty()) continue;
    const size_t eq = field.find('=');
    auto key = PercentDecode(field.substr(0, eq), true);
    auto value =
        PercentDecode(eq == std::string_view::npos ? std::string_view()
                                                   : field.substr(eq + 1),
                      true);
    // A field that cannot be decoded is skipped; the others still count.
    if (!key || !value) continue;
    out.emplace_back(std::move(*key), std::move(*value));
  }
}

std::optional<std::string_view> FirstValue(const Values& values,
                                           std::string_view key) {
  for (const auto& [name, value] : values) {
    // The result is a view into `values` and must not outlive it.
    if (name == key) return value;
  }
  return std::nullopt;
}

}  // namespace ostrel::http
