// The one path by which the service's resources become JSON text, and the
// small readers that decode request bodies with the ordinary JSON rules.
#ifndef OSTREL_SERVICE_MODELS_JSON_H_
#define OSTREL_SERVICE_MODELS_JSON_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/json_fields.h"
#include "base/result.h"

namespace ostrel::service {

using OrderedJson = nlohmann::ordered_json;

// Compact JSON text of a resource. Texts that are not valid UTF-8 (a reader's
// name, tag data) get U+FFFD in place of the bad bytes, so this never fails.
// "<", ">" and "&" are written as they are.
using ostrel::AppendJsonString;
using ostrel::DumpJson;

// How deeply the arrays and objects of a request body may nest.
inline constexpr size_t kMaxRequestDepth = kMaxClientJsonDepth;

// Parses a request body; a syntax error becomes an Error with the reader's
// text, and nesting deeper than kMaxRequestDepth is refused.
Result<nlohmann::json> ParseJson(std::string_view text);

// The wording of decoding errors of request bodies:
// "json: cannot unmarshal string into field "repeat" of type int",
// "Field 'name' is required".
extern const JsonFieldStyle kRequestFieldStyle;

// The JSON of a list: an array of each element's JSON, or null when the list
// holds nothing.
template <typename T, typename ToJsonFn>
OrderedJson ArrayOrNull(const std::vector<T>& items, ToJsonFn&& to_json) {
  if (items.empty()) return nullptr;
  OrderedJson array = OrderedJson::array();
  for (const T& item : items) array.push_back(to_json(item));
  return array;
}

// Readers of one key of a decoded JSON object, with the ordinary rules: a
// missing key or a null value leaves `out` unchanged; a value of another JSON
// type is an error naming the key. `object` must be an object.
Status ReadString(const nlohmann::json& object, std::string_view key,
                  std::string& out);
Status ReadInt(const nlohmann::json& object, std::string_view key,
               int64_t& out);
Status ReadBool(const nlohmann::json& object, std::string_view key, bool& out);

// Checks that a value can be decoded as a record: an object, or null (which
// leaves every field empty). `what` names the record in the error.
Status CheckObjectOrNull(const nlohmann::json& value, std::string_view what);

// The JSON type name used in decoding errors ("string", "number"...).
std::string_view JsonTypeName(const nlohmann::json& value);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_JSON_H_
