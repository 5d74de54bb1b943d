#include "service/models/json.h"

#include <cmath>
#include <limits>

namespace ostrel::service {

std::string DumpJson(const OrderedJson& json) {
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<nlohmann::json> ParseJson(std::string_view text) {
  try {
    return nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return Fail("{}", e.what());
  }
}

std::string_view JsonTypeName(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::object:
      return "object";
    case nlohmann::json::value_t::array:
      return "array";
    case nlohmann::json::value_t::string:
      return "string";
    case nlohmann::json::value_t::boolean:
      return "bool";
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

namespace {

tl::unexpected<Error> WrongType(const nlohmann::json& value,
                                std::string_view key, std::string_view want) {
  return Fail("json: cannot unmarshal {} into field \"{}\" of type {}",
              JsonTypeName(value), key, want);
}

const nlohmann::json* Find(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

}  // namespace

Status ReadString(const nlohmann::json& object, std::string_view key,
                  std::string& out) {
  const nlohmann::json* value = Find(object, key);
  if (value == nullptr) return Ok();
  if (!value->is_string()) return WrongType(*value, key, "string");
  out = value->get<std::string>();
  return Ok();
}

Status ReadInt(const nlohmann::json& object, std::string_view key,
               int64_t& out) {
  const nlohmann::json* value = Find(object, key);
  if (value == nullptr) return Ok();
  if (value->is_number_integer() && !value->is_number_unsigned()) {
    out = value->get<int64_t>();
    return Ok();
  }
  if (value->is_number_unsigned()) {
    const uint64_t number = value->get<uint64_t>();
    if (number <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      out = static_cast<int64_t>(number);
      return Ok();
    }
    return Fail("json: number {} in field \"{}\" is out of range", number, key);
  }
  if (value->is_number_float()) {
    // "5.0" and "5e3" are not integers in a request; only digits are.
    return Fail(
        "json: cannot unmarshal number {} into field \"{}\" of type int",
        value->dump(), key);
  }
  return WrongType(*value, key, "int");
}

Status ReadBool(const nlohmann::json& object, std::string_view key, bool& out) {
  const nlohmann::json* value = Find(object, key);
  if (value == nullptr) return Ok();
  if (!value->is_boolean()) return WrongType(*value, key, "bool");
  out = value->get<bool>();
  return Ok();
}

Status CheckObjectOrNull(const nlohmann::json& value, std::string_view what) {
  if (value.is_object() || value.is_null()) return Ok();
  return Fail("json: cannot unmarshal {} into a value of type {}",
              JsonTypeName(value), what);
}

}  // namespace ostrel::service
