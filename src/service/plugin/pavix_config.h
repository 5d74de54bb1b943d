// The settings of the service plugin.
#ifndef OSTREL_SERVICE_PLUGIN_PAVIX_CONFIG_H_
#define OSTREL_SERVICE_PLUGIN_PAVIX_CONFIG_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::service {

// Keys "port", "origins" and "host" in YAML and JSON alike.
struct PavixConfig {
  // The TCP port of the HTTP API.
  int64_t port = 3011;
  // The browser origins allowed to use the API, separated by ", ", or "*"
  // for all; empty leaves origins unchecked.
  std::string origins;
  // The address the API listens on. Loopback keeps the readers, their
  // passwords and permanent locks away from the network; "0.0.0.0" or "::"
  // serves every interface.
  std::string host = "127.0.0.1";

  // This record: the live settings that the shell may change before start.
  PavixConfig& State() { return *this; }

  nlohmann::json ToJson() const;

  // Decodes a YAML document over this record: known keys replace their
  // field, unknown keys are ignored, an empty or null document changes
  // nothing. On failure (not YAML, not a mapping, a value of the wrong type)
  // nothing changes.
  Status DecodeYaml(std::string_view yaml);

  friend bool operator==(const PavixConfig&, const PavixConfig&) = default;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_PLUGIN_PAVIX_CONFIG_H_
