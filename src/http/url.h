// Request targets: percent-decoding, query texts and form fields.
#ifndef OSTREL_HTTP_URL_H_
#define OSTREL_HTTP_URL_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::http {

// Fields in the order they were given; a key may repeat.
using Values = std::vector<std::pair<std::string, std::string>>;
// Path parameters of a route, by name.
using Params = std::vector<std::pair<std::string, std::string>>;

// "%41" becomes "A"; with `plus_is_space`, "+" becomes a space (as in query
// texts). Empty when an escape is not two hexadecimal digits.
std::optional<std::string> PercentDecode(std::string_view text,
                                         bool plus_is_space);

// Splits a target into its path and its query ("/a?b=1" → "/a", "b=1").
std::pair<std::string_view, std::string_view> SplitTarget(
    std::string_view target);

// Appends the fields of a query text or form-encoded body ("a=1&b=&c") to
// `out`. A field whose escapes are broken is skipped, the rest are kept.
void ParseQuery(std::string_view query, Values& out);

// The first value of `key`, or none.
std::optional<std::string_view> FirstValue(const Values& values,
                                           std::string_view key);

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_URL_H_
