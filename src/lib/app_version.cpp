/*
 * Turns version and update records into JSON and reads the update service's answer back. Each
 * ToJson builds one object, the request nesting that of its application, and ToJsonText makes the
 * text of any of them. In the other direction ParseAppUpdate checks the shape of the body, then
 * hands the object to ReadFlag and ReadText key by key and stops at the first error.
 */
#include "lib/app_version.h"

#include "base/json.h"

namespace ostrel::lib {

using nlohmann::ordered_json;

ordered_json ToJson(const AppVersion& version) {
  ordered_json json = ordered_json::object();
  // An ordered_json writes its keys in the order they are first assigned, so moving these lines
  // changes the text.
  json["name"] = version.name;
  json["version"] = version.version;
  json["commit"] = version.commit;
  json["sdk_info"] = version.sdk_info;
  json["platform"] = version.platform;
  json["build_time"] = version.build_time;
  return json;
}

ordered_json ToJson(const AppUpdateRequest& request) {
  ordered_json json = ordered_json::object();
  json["application"] = ToJson(request.application);
  return json;
}

ordered_json ToJson(const AppUpdate& update) {
  ordered_json json = ordered_json::object();
  json["supported"] = update.supported;
  json["have_update"] = update.have_update;
  json["update_version"] = update.version;
  json["update_download"] = update.download;
  return json;
}

std::string ToJsonText(const ordered_json& json) { return DumpJson(json); }

std::string VersionLine(const AppVersion& version) {
  std::string line = version.name + " " + version.version + " (commit " +
                     version.commit + ", built " + version.build_time + ")";
  for (char& c : line) {
    // Without the cast, a UTF-8 byte such as 0xC3 is negative where char is signed, would compare
    // below 0x20 and be blanked.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return line;
}

namespace {

// An absent or null key leaves `out` as the caller set it, which is how the defaults of AppUpdate
// survive. Nothing is converted: 1 or "true" is an error.
Status ReadFlag(const nlohmann::json& object, const char* key, bool& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_boolean()) {
    return Fail("Update answer: \"{}\" is not a boolean", key);
  }
  out = it->get<bool>();
  return Ok();
}

// Keeps the rules of ReadFlag for a string; `out` changes only on success.
Status ReadText(const nlohmann::json& object, const char* key,
                std::string& out) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return Ok();
  if (!it->is_string()) {
    return Fail("Update answer: \"{}\" is not a string", key);
  }
  out = it->get<std::string>();
  return Ok();
}

}  // namespace

Result<AppUpdate> ParseAppUpdate(std::string_view body) {
  Result<nlohmann::json> parsed = ParseJson(body);
  if (!parsed) {
    return Fail("Update answer is not JSON: {}", parsed.error().message());
  }
  const nlohmann::json& json = *parsed;
  AppUpdate update;
  // A JSON null decodes to the empty answer, as a missing object would.
  if (json.is_null()) return update;
  if (!json.is_object()) {
    return Fail("Update answer is not a JSON object: {}", json.type_name());
  }
  if (auto s = ReadFlag(json, "supported", update.supported); !s) {
    return Fail(s.error());
  }
  if (auto s = ReadFlag(json, "have_update", update.have_update); !s) {
    return Fail(s.error());
  }
  if (auto s = ReadText(json, "update_version", update.version); !s) {
    return Fail(s.error());
  }
  if (auto s = ReadText(json, "update_download", update.download); !s) {
    return Fail(s.error());
  }
  return update;
}

}  // namespace ostrel::lib
