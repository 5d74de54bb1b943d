// The telemetry plugin: reports the application's start, the errors that
// plugins and discoverers raise, and every discovered tag to the telemetry
// service, one small JSON record per report.
#ifndef OSTREL_DESKTOP_TELEMETRY_H_
#define OSTREL_DESKTOP_TELEMETRY_H_

#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/telemetry_sender.h"
#include "nfc/core/context.h"
#include "nfc/core/plugin.h"

namespace ostrel::desktop {

inline constexpr char kTelemetryPlugin[] = "Telemetry";

enum class TelemetryEvent : int {
  kAppStarted = 0,
  kPluginError = 1,
  kDiscoveryError = 2,
  kTagDiscovered = 3,
};

// "app_started", "plugin_error", "discovery_error", "tag_discovered".
std::string_view ToString(TelemetryEvent event);

// The address of each kind of report.
using TelemetryCollection = std::map<TelemetryEvent, std::string>;

// `base_url` followed by "/app-started", "/plugin-error", "/discovery-error"
// and "/tag-discovered". An empty base gives empty addresses: nothing is
// sent.
TelemetryCollection BuildTelemetry(std::string_view base_url);

class TelemetryPlugin : public nfc::NfcPlugin {
 public:
  // `fields` (a JSON object) are added to every record and win over a
  // report key of the same name.
  TelemetryPlugin(nlohmann::json fields, TelemetryCollection collection,
                  std::shared_ptr<TelemetrySender> sender);

  std::string Name() const override { return kTelemetryPlugin; }
  // Attaches Hook to the seven event types, in the order of their values.
  void Register(nfc::NfcManager& manager) override;
  nlohmann::json Settings() const override { return "dummy"; }

  // Lets the rest of the chain run, then reports: the chain's errors, then
  // for a tag discovery the tag and the discoverers' errors, for a manager
  // start the start record.
  void Hook(nfc::Context& context);

  // The address for the event; none when the collection has no entry.
  std::optional<std::string> GetEventUrl(TelemetryEvent event) const;

 private:
  // Hands a record to the sender when its event has a non-empty address.
  void Report(TelemetryEvent event, nlohmann::json data);

  const nlohmann::json fields_;
  const TelemetryCollection collection_;
  const std::shared_ptr<TelemetrySender> sender_;
};

// The plugin with its own background worker.
std::shared_ptr<TelemetryPlugin> NewTelemetry(nlohmann::json fields,
                                              TelemetryCollection collection);

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_TELEMETRY_H_
