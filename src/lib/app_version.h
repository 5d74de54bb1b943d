// The application's identity and the update service's answer about it.
#ifndef OSTREL_LIB_APP_VERSION_H_
#define OSTREL_LIB_APP_VERSION_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::lib {

// The application's identity, sent to the update service and shown by the
// tray and the "/about" route.
struct AppVersion {
  std::string name;
  std::string version;
  std::string commit;
  std::string sdk_info;
  std::string platform;
  std::string build_time;

  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

// The body of the update request: {"application": AppVersion}.
struct AppUpdateRequest {
  AppVersion application;
};

// The update service's answer. Missing keys leave false or empty text.
struct AppUpdate {
  // False when this version must no longer be used.
  bool supported = false;
  // True when a newer version exists.
  bool have_update = false;
  // The newer version's text.
  std::string version;
  // The web address from which the newer version can be downloaded.
  std::string download;

  friend bool operator==(const AppUpdate&, const AppUpdate&) = default;
};

// {"name", "version", "commit", "sdk_info", "platform", "build_time"} in this
// order.
nlohmann::ordered_json ToJson(const AppVersion& version);
// {"application": {...}}.
nlohmann::ordered_json ToJson(const AppUpdateRequest& request);
// {"supported", "have_update", "update_version", "update_download"}.
nlohmann::ordered_json ToJson(const AppUpdate& update);

// The name, version, commit and build time on one line, as the programs'
// --version prints them: "Ostrel Desktop 1.3.1 (commit e9ea198, built
// 2019-12-21T20:52:00Z)". Control characters in the values (a line break in
// a build value) become spaces, so the text stays one line.
std::string VersionLine(const AppVersion& version);

// Encodes a record as compact JSON text; invalid UTF-8 in a text becomes
// U+FFFD, so this never fails.
std::string ToJsonText(const nlohmann::ordered_json& json);

// Decodes an answer of the update service. The answer comes from the network
// and is not trusted: any text is accepted without a crash. A JSON object
// gives its known keys (unknown keys are ignored, null values and missing
// keys keep false or empty text); a known key of the wrong type, a body that
// is not JSON, or JSON that is neither an object nor null is an error.
Result<AppUpdate> ParseAppUpdate(std::string_view body);

}  // namespace ostrel::lib

#endif  // OSTREL_LIB_APP_VERSION_H_
