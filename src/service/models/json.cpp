/*
 * Decodes request bodies by passing the work to the shared helpers in the outer ostrel namespace,
 * with the service's own nesting limit and error wording filled in. The field readers build a
 * JsonFieldReader for a single call, so nothing is carried from one field to the next, and a
 * failure comes back as a Status.
 */
#include "service/models/json.h"

namespace ostrel::service {

const JsonFieldStyle kRequestFieldStyle = {
    .type_name = ostrel::JsonTypeName,
    .wrong_type =
        "json: cannot unmarshal {got} into field \"{key}\" of type "
        "{want}",
    .not_integer =
        "json: cannot unmarshal number {number} into field \"{key}\" of type "
        "{want}",
    .out_of_range = "json: number {number} in field \"{key}\" is out of range",
    .required = "Field '{key}' is required",
    .string_name = "string",
    .int_name = "int",
    .bool_name = "bool",
    .array_name = "array",
};

Result<nlohmann::json> ParseJson(std::string_view text) {
  return ostrel::ParseJson<nlohmann::json>(text, kMaxRequestDepth);
}

// The ostrel:: prefix matters: a value_t converts implicitly to a JSON value, so the bare name
// would call this function again without end.
std::string_view JsonTypeName(const nlohmann::json& value) {
  return ostrel::JsonTypeName(value.type());
}

Status ReadString(const nlohmann::json& object, std::string_view key,
                  std::string& out) {
  return JsonFieldReader(object, kRequestFieldStyle).String(key, out);
}

Status ReadInt(const nlohmann::json& object, std::string_view key,
               int64_t& out) {
  return JsonFieldReader(object, kRequestFieldStyle).Int(key, out);
}

Status ReadBool(const nlohmann::json& object, std::string_view key, bool& out) {
  return JsonFieldReader(object, kRequestFieldStyle).Bool(key, out);
}

Status CheckObjectOrNull(const nlohmann::json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return Ok();
  return Fail("json: cannot unmarshal {} into a value of type {}",
              JsonTypeName(value), what);
}

}  // namespace ostrel::service
