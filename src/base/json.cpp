#include "base/json.h"

#include <utility>
#include <vector>

namespace ostrel {
namespace {

// Whether the brackets of the text nest deeper than `max_depth`. Brackets
// inside strings do not count. Text that is not JSON may give either answer;
// the parser rejects it anyway. A closing bracket without its opening one
// counts below zero: the parser stops at it, before any deeper part.
bool TextNestsDeeperThan(std::string_view text, size_t max_depth) {
  ptrdiff_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > 0 && static_cast<size_t>(depth) > max_depth) {
          return true;
        }
        break;
      case ']':
      case '}':
        --depth;
        break;
      default:
        break;
    }
  }
  return false;
}

}  // namespace

Error TooDeepError(size_t max_depth) {
  return Error(
      fmt::format("JSON value is nested deeper than {} levels", max_depth));
}

template <typename Json>
Result<Json> ParseJson(std::string_view text, size_t max_depth) {
  if (max_depth != kAnyJsonDepth && TextNestsDeeperThan(text, max_depth)) {
    return Fail(TooDeepError(max_depth));
  }
  try {
    return Json::parse(text);
  } catch (const std::exception& e) {
    return Fail("{}", e.what());
  }
}

template <typename Json>
bool NestsDeeperThan(const Json& value, size_t max_depth) {
  // Containers still to look into, with their depth.
  std::vector<std::pair<const Json*, size_t>> pending;
  if (value.is_structured()) pending.emplace_back(&value, 1);
  while (!pending.empty()) {
    auto [container, depth] = pending.back();
    pending.pop_back();
    if (depth > max_depth) return true;
    for (const Json& item : *container) {
      if (item.is_structured()) pending.emplace_back(&item, depth + 1);
    }
  }
  return false;
}

template Result<nlohmann::json> ParseJson(std::string_view, size_t);
template Result<nlohmann::ordered_json> ParseJson(std::string_view, size_t);
template bool NestsDeeperThan(const nlohmann::json&, size_t);
template bool NestsDeeperThan(const nlohmann::ordered_json&, size_t);

std::string DumpJson(const nlohmann::json& value, int indent) {
  return value.dump(indent, ' ', false,
                    nlohmann::json::error_handler_t::replace);
}

std::string DumpJson(const nlohmann::ordered_json& value, int indent) {
  return value.dump(indent, ' ', false,
                    nlohmann::ordered_json::error_handler_t::replace);
}

void AppendJsonString(std::string& out, std::string_view text) {
  // Printable ASCII other than the quote and the backslash is written as it
  // is; anything else takes the JSON library's way, escapes and the
  // replacement of bad UTF-8 included.
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
      out += DumpJson(nlohmann::json(std::string(text)));
      return;
    }
  }
  out += '"';
  out += text;
  out += '"';
}

std::string_view JsonTypeName(nlohmann::json::value_t type) {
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
      return "bool";
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::number_float:
      return "number";
    default:
      return "value";
  }
}

}  // namespace ostrel
