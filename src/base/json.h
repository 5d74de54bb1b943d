// The one way JSON text is read and written: parsing never throws and can
// refuse values nested too deeply; writing never throws and replaces bytes
// that are not valid UTF-8 with U+FFFD.
#ifndef OSTREL_BASE_JSON_H_
#define OSTREL_BASE_JSON_H_

#include <cstddef>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel {

// No limit on how deeply arrays and objects nest.
inline constexpr size_t kAnyJsonDepth = std::numeric_limits<size_t>::max();

// The nesting that JSON from clients may have: a scalar is at depth 0, [1]
// at depth 1, [[1]] at depth 2. Code that walks such values recursively
// relies on this bound.
inline constexpr size_t kMaxClientJsonDepth = 64;

// Parses JSON text (nlohmann::json or nlohmann::ordered_json). Malformed text
// fails with the parser's message; arrays and objects nested deeper than
// `max_depth` fail with "JSON value is nested deeper than N levels", found
// before any value is built, so hostile input costs one pass over the text.
template <typename Json = nlohmann::json>
Result<Json> ParseJson(std::string_view text, size_t max_depth = kAnyJsonDepth);

// Whether arrays and objects in `value` nest deeper than `max_depth`. Walks
// the value without recursion, so any depth is safe to check.
template <typename Json>
bool NestsDeeperThan(const Json& value, size_t max_depth);

// The error of a value that nests deeper than `max_depth`.
Error TooDeepError(size_t max_depth);

// JSON text of a value: compact, or pretty with `indent` spaces per level.
// Texts that are not valid UTF-8 (a reader's name, tag data) get U+FFFD in
// place of the bad bytes, so this never fails. "<", ">" and "&" are written
// as they are.
std::string DumpJson(const nlohmann::json& value, int indent = -1);
std::string DumpJson(const nlohmann::ordered_json& value, int indent = -1);

// Appends `text` as a JSON string literal, the same bytes DumpJson writes for
// it, to `out`. Answers that are built from stored texts use it in place of
// a JSON tree.
void AppendJsonString(std::string& out, std::string_view text);

// The name of a JSON type in decoding errors: "null", "object", "array",
// "string", "bool", "number".
std::string_view JsonTypeName(nlohmann::json::value_t type);

}  // namespace ostrel

#endif  // OSTREL_BASE_JSON_H_
