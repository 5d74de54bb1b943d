/*
 * Supplies the limits for a history kept on disk, writes the settings as JSON, reads them from
 * YAML and converts them for the reader station. DecodeYaml works on a copy and puts it in place
 * only after the whole document has passed. Trusted keys are stored as the text the settings gave;
 * DecodeYaml tests them with the same conversion that Station runs later.
 */
#include "service/plugin/pavix_config.h"

#include <yaml-cpp/yaml.h>

#include "platform/folders.h"

namespace ostrel::service {

namespace {

// Shared by DecodeYaml, which only wants to know whether the key converts, and Station, which
// keeps the result.
Result<nfc::TrustedKey> ToTrustedKey(const TrustedKeySetting& setting) {
  return nfc::MakeTrustedKey(setting.name, setting.public_key,
                             setting.families);
}

}  // namespace

// Measured (bench/history_bench.cpp): a finished run of a write-and-lock
// job takes 1.6 KB of the file with its indexes, and each run brings two
// events ("run_started", then "run_success" or "run_error") that carry the
// run, 1.6 KB each; the other events take about 0.5 KB. 100 000 runs
// (162 MB) and 300 000 events (at most 200 000 of them a run's, 320 MB,
// and the rest 50 MB) keep the file near 550 MB at its fullest: a year of
// a station that encodes 300 tags a day, and never older than a year.
PavixHistory DiskHistory() {
  PavixHistory history{
      .max_events = 300000, .max_runs = 100000, .max_days = 365};
  // If no folder is found the path stays empty, which means memory only, but the limits set above
  // still apply.
  if (Result<std::filesystem::path> folder = platform::DataFolder()) {
    history.path = (*folder / "history.db").string();
  }
  return history;
}

nlohmann::json PavixConfig::ToJson() const {
  nlohmann::json keys = nlohmann::json::array();
  for (const TrustedKeySetting& key : trusted_keys) {
    // Each inner list is a pair that starts with a string, so nlohmann::json builds an object here
    // and not an array.
    keys.push_back({{"name", key.name},
                    {"public_key", key.public_key},
                    {"families", key.families}});
  }
  nlohmann::json history_json = {{"max_events", history.max_events},
                                 {"max_runs", history.max_runs}};
  // An empty path and a max_days of 0 are the defaults of PavixHistory, so leaving them out loses
  // nothing when the JSON is decoded into a fresh record.
  if (!history.path.empty()) history_json["path"] = history.path;
  if (history.max_days != 0) history_json["max_days"] = history.max_days;
  return {{"port", port},         {"origins", origins},
          {"host", host},         {"history", std::move(history_json)},
          {"feedback", feedback}, {"trusted_keys", std::move(keys)}};
}

StationSettings PavixConfig::Station() const {
  StationSettings station;
  station.feedback = feedback;
  for (const TrustedKeySetting& setting : trusted_keys) {
    // Checked when read: a key that fails here is left out.
    if (auto key = ToTrustedKey(setting)) {
      station.trusted_keys.push_back(std::move(*key));
    }
  }
  return station;
}

Status PavixConfig::DecodeYaml(std::string_view yaml) {
  YAML::Node document;
  // yaml-cpp reports syntax errors by throwing; they are turned into a Status here. The second try
  // block below does the same for values that do not convert.
  try {
    document = YAML::Load(std::string(yaml));
  } catch (const YAML::Exception& e) {
    return Fail("Pavix settings: {}", e.what());
  }
  if (!document || document.IsNull()) return Ok();
  if (!document.IsMap()) return Fail("Pavix settings: not a mapping");

  // The checks below may return after some fields are already changed. Those changes are in this
  // copy, so the live settings stay as they were.
  PavixConfig decoded = *this;
  try {
    // A key with a null value counts as absent and keeps the current setting, here and for the
    // other top-level keys.
    if (const YAML::Node port = document["port"]; port && !port.IsNull()) {
      decoded.port = port.as<int64_t>();
    }
    // The pairs point into the copy, so the loop writes straight to its fields. Any scalar counts
    // as text: a host of 1 is read as "1".
    for (auto [key, field] : {std::pair{"origins", &decoded.origins},
                              std::pair{"host", &decoded.host}}) {
      const YAML::Node value = document[key];
      if (!value || value.IsNull()) continue;
      if (!value.IsScalar()) return Fail("Pavix settings: {} is not text", key);
      *field = value.as<std::string>();
    }
    if (const YAML::Node history = document["history"];
        history && !history.IsNull()) {
      if (!history.IsMap())
        return Fail("Pavix settings: history is not a mapping");
      for (auto [key, field] :
           {std::pair{"max_events", &decoded.history.max_events},
            std::pair{"max_runs", &decoded.history.max_runs}}) {
        const YAML::Node value = history[key];
        if (!value || value.IsNull()) continue;
        *field = value.as<int64_t>();
        // The field already holds the refused value at this point, which is harmless because the
        // copy is dropped on return. A max_runs of 0 fails here, and 1 is the least that passes.
        if (*field < 1) {
          return Fail("Pavix settings: history.{} must be 1 or more", key);
        }
      }
      if (const YAML::Node path = history["path"]; path && !path.IsNull()) {
        if (!path.IsScalar()) {
          return Fail("Pavix settings: history.path is not text");
        }
        decoded.history.path = path.as<std::string>();
      }
      if (const YAML::Node days = history["max_days"]; days && !days.IsNull()) {
        decoded.history.max_days = days.as<int64_t>();
        // Unlike the two counts, 0 is allowed here, since it turns the age limit off.
        if (decoded.history.max_days < 0) {
          return Fail("Pavix settings: history.max_days must be 0 or more");
        }
      }
    }
    if (const YAML::Node value = document["feedback"];
        value && !value.IsNull()) {
      decoded.feedback = value.as<bool>();
    }
    if (const YAML::Node keys = document["trusted_keys"];
        keys && !keys.IsNull()) {
      if (!keys.IsSequence()) {
        return Fail("Pavix settings: trusted_keys is not a list");
      }
      // The document's list replaces the current one and is not added to it: two keys before and
      // one in the document leave one. An empty list removes them all.
      decoded.trusted_keys.clear();
      for (const YAML::Node& key : keys) {
        if (!key.IsMap()) {
          return Fail("Pavix settings: a trusted key is not a mapping");
        }
        TrustedKeySetting setting;
        // A missing name or public key leaves the field empty, and the check below decides whether
        // such a key is accepted.
        if (key["name"]) setting.name = key["name"].as<std::string>();
        if (key["public_key"]) {
          setting.public_key = key["public_key"].as<std::string>();
        }
        if (const YAML::Node families = key["families"];
            families && !families.IsNull()) {
          // A value that is not a list throws here and ends in the catch block below.
          setting.families = families.as<std::vector<std::string>>();
        }
        // The converted key is dropped and the text is stored, because ToJson has to write the
        // setting back as text.
        if (auto checked = ToTrustedKey(setting); !checked) {
          return Fail("Pavix settings: trusted key '{}': {}", setting.name,
                      checked.error().message());
        }
        decoded.trusted_keys.push_back(std::move(setting));
      }
    }
  } catch (const YAML::Exception& e) {
    return Fail("Pavix settings: {}", e.what());
  }
  *this = std::move(decoded);
  return Ok();
}

}  // namespace ostrel::service
