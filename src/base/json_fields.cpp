/*
 * Reads typed fields out of a decoded JSON object and words failures in the caller's style. The
 * typed getters go through Find, which folds a missing key, a null value and a non-object into one
 * null pointer; the getters take that as success without a value. A caller that needs the key
 * therefore checks its output afterwards and asks Required for the error.
 */
#include "base/json_fields.h"

#include <fmt/format.h>

#include <limits>

namespace ostrel {
namespace {

template <typename Json>
Error FieldError(std::string_view format, std::string_view key,
                 std::string_view got, std::string_view want,
                 const Json* number) {
  // The format comes from the style at run time, so fmt cannot check it while compiling and throws
  // on a malformed one. Named arguments let a style use them in any order or leave some out.
  return Error(fmt::format(fmt::runtime(format), fmt::arg("key", key),
                           fmt::arg("got", got), fmt::arg("want", want),
                           fmt::arg("number", number ? number->dump() : "")));
}

}  // namespace

std::string_view JsonLibraryTypeName(nlohmann::json::value_t type) {
  using Type = nlohmann::json::value_t;
  switch (type) {
    case Type::null:
      return "null";
    case Type::object:
      return "object";
    case Type::array:
      return "array";
    case Type::string:
      return "string";
    case Type::boolean:
      return "boolean";
    case Type::binary:
      return "binary";
    case Type::discarded:
      return "discarded";
    default:
      // The signed, unsigned and floating-point kinds share this one name.
      return "number";
  }
}

template <typename Json>
const Json* JsonFieldReader<Json>::Find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return nullptr;
  return &*it;
}

template <typename Json>
Error JsonFieldReader<Json>::WrongType(std::string_view key, const Json& got,
                                       std::string_view want) const {
  return FieldError<Json>(style_.wrong_type, key, style_.type_name(got.type()),
                          want, nullptr);
}

template <typename Json>
Error JsonFieldReader<Json>::Required(std::string_view key) const {
  return FieldError<Json>(style_.required, key, "", "", nullptr);
}

template <typename Json>
Status JsonFieldReader<Json>::String(std::string_view key,
                                     std::string& out) const {
  const Json* value = Find(key);
  if (value == nullptr) return Ok();
  if (!value->is_string()) {
    return Fail(WrongType(key, *value, style_.string_name));
  }
  out = value->template get<std::string>();
  return Ok();
}

template <typename Json>
Status JsonFieldReader<Json>::Int(std::string_view key, int64_t& out) const {
  const Json* value = Find(key);
  if (value == nullptr) return Ok();
  // Unsigned values are tested first because is_number_integer is true for them as well. The range
  // check keeps 9223372036854775808, one past the int64_t maximum, from turning negative in the
  // cast.
  if (value->is_number_unsigned()) {
    const uint64_t number = value->template get<uint64_t>();
    if (number > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return Fail(
          FieldError(style_.out_of_range, key, "", style_.int_name, value));
    }
    out = static_cast<int64_t>(number);
    return Ok();
  }
  if (value->is_number_integer()) {
    out = value->template get<int64_t>();
    return Ok();
  }
  if (value->is_number_float()) {
    return Fail(
        FieldError(style_.not_integer, key, "", style_.int_name, value));
  }
  return Fail(WrongType(key, *value, style_.int_name));
}

template <typename Json>
Status JsonFieldReader<Json>::Bool(std::string_view key, bool& out) const {
  const Json* value = Find(key);
  if (value == nullptr) return Ok();
  if (!value->is_boolean()) {
    return Fail(WrongType(key, *value, style_.bool_name));
  }
  out = value->template get<bool>();
  return Ok();
}

template <typename Json>
Result<const Json*> JsonFieldReader<Json>::Array(std::string_view key) const {
  const Json* value = Find(key);
  // Null counts as success here, so callers must test the pointer as well as the Result.
  if (value == nullptr || value->is_array()) return value;
  return Fail(WrongType(key, *value, style_.array_name));
}

// The member templates are defined in this source file, so a further JSON type needs its own line
// here to link.
template class JsonFieldReader<nlohmann::json>;
template class JsonFieldReader<nlohmann::ordered_json>;

}  // namespace ostrel
