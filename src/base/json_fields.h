// Typed reads of the keys of a decoded JSON object, shared by every decoder
// of resources and request bodies, each with its own wording of errors.
//
//   JsonFieldReader reader(body, kMyFieldStyle);
//   if (Status s = reader.String("name", name); !s) return Fail(s.error());
//   if (name.empty()) return Fail(reader.Required("name"));
#ifndef OSTREL_BASE_JSON_FIELDS_H_
#define OSTREL_BASE_JSON_FIELDS_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel {

// How one decoder words the errors of its fields. Each text is a format with
// the named arguments {key} (the key), {got} (the JSON type found, named by
// `type_name`), {want} (the wanted type, named below) and {number} (the JSON
// text of the number found).
struct JsonFieldStyle {
  std::string_view (*type_name)(nlohmann::json::value_t type);
  std::string_view wrong_type;    // a value of another JSON type
  std::string_view not_integer;   // a number with a fraction or an exponent
  std::string_view out_of_range;  // an integer beyond 64 signed bits
  std::string_view required{};    // a required key that is missing or empty
  std::string_view string_name;
  std::string_view int_name;
  std::string_view bool_name;
  std::string_view array_name;
};

// The JSON library's own type names: "null", "object", "array", "string",
// "boolean", "number".
std::string_view JsonLibraryTypeName(nlohmann::json::value_t type);

// Reads keys of `object` (nlohmann::json or nlohmann::ordered_json), which
// must outlive the reader. A missing key or a null value leaves the output
// unchanged; so does every key of a value that is not an object. A value of
// the wrong type is an error worded by the style.
template <typename Json>
class JsonFieldReader {
 public:
  JsonFieldReader(const Json& object, const JsonFieldStyle& style)
      : object_(object), style_(style) {}

  Status String(std::string_view key, std::string& out) const;
  // Integers only: 5.0 and 5e3 are numbers but not integers here.
  Status Int(std::string_view key, int64_t& out) const;
  Status Bool(std::string_view key, bool& out) const;
  // The array under the key, or null when the key is missing or null.
  Result<const Json*> Array(std::string_view key) const;

  // The value under the key, or null when the key is missing or null.
  const Json* Find(std::string_view key) const;

  // The style's error for a required key that is missing or empty.
  Error Required(std::string_view key) const;

 private:
  Error WrongType(std::string_view key, const Json& got,
                  std::string_view want) const;

  const Json& object_;
  const JsonFieldStyle& style_;
};

}  // namespace ostrel

#endif  // OSTREL_BASE_JSON_FIELDS_H_
