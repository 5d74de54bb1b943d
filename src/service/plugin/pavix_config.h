// The settings of the service plugin.
#ifndef OSTREL_SERVICE_PLUGIN_PAVIX_CONFIG_H_
#define OSTREL_SERVICE_PLUGIN_PAVIX_CONFIG_H_

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "service/services/nfc_service.h"

namespace ostrel::service {

// Where the service keeps its history and how much of it; the oldest goes
// first. These defaults keep it in memory; DiskHistory() gives those of a
// history file.
struct PavixHistory {
  // The history database file; empty: memory only, gone when the program
  // ends.
  std::string path = {};
  int64_t max_events = 100000;
  int64_t max_runs = 20000;
  // Events and runs older than this many days go; 0: any age is kept.
  int64_t max_days = 0;

  friend bool operator==(const PavixHistory&, const PavixHistory&) = default;
};

// The history of a station: "history.db" in the user's data folder (memory
// only when the system names no such folder), with limits that keep a busy
// station's year in a few hundred megabytes.
PavixHistory DiskHistory();

// A public key that the originality check trusts, as the settings give it:
// {"name", "public_key" (hexadecimal), "families" (none: every family)}.
struct TrustedKeySetting {
  std::string name;
  std::string public_key;
  std::vector<std::string> families;

  friend bool operator==(const TrustedKeySetting&,
                         const TrustedKeySetting&) = default;
};

// Keys "port", "origins", "host", "history", "feedback" and "trusted_keys"
// in YAML and JSON alike. "history" is {"max_events", "max_runs"} (each at
// least 1), with "path" when not empty and "max_days" (at least 0) when
// not 0.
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
  PavixHistory history = {};
  // Off: no reader signals a run's outcome, whatever its job asks.
  bool feedback = true;
  // The keys that check_signature trusts; empty: the maker's published
  // keys. Each is checked when the settings are read.
  std::vector<TrustedKeySetting> trusted_keys = {};

  // The settings of the reader station, keys converted.
  StationSettings Station() const;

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
