/*
 * Turns events of an NFC manager into JSON records for a telemetry sender. Register attaches Hook
 * to the manager; Hook lets the rest of the chain run, then decides from the event type and the
 * collected errors which reports are due. Report looks up the address, merges the fixed fields in
 * and hands the encoded text over. The plugin's own members are constant, so it carries no state
 * from one event to the next.
 */
#include "desktop/telemetry.h"

#include <utility>

#include "nfc/core/errors.h"
#include "nfc/core/manager.h"

namespace ostrel::desktop {

// There is no default case, so a compiler can warn when a new event lacks its text; the last
// return catches values outside the enumeration.
std::string_view ToString(TelemetryEvent event) {
  switch (event) {
    case TelemetryEvent::kAppStarted:
      return "app_started";
    case TelemetryEvent::kPluginError:
      return "plugin_error";
    case TelemetryEvent::kDiscoveryError:
      return "discovery_error";
    case TelemetryEvent::kTagDiscovered:
      return "tag_discovered";
  }
  return "unknown";
}

TelemetryCollection BuildTelemetry(std::string_view base_url) {
  auto address = [&](std::string_view suffix) {
    // The suffix brings the slash, so `base_url` should not end in one. With an empty base the
    // entries still exist, and Report stops at their empty address.
    return base_url.empty() ? std::string()
                            : std::string(base_url) + std::string(suffix);
  };
  return {
      {TelemetryEvent::kAppStarted, address("/app-started")},
      {TelemetryEvent::kPluginError, address("/plugin-error")},
      {TelemetryEvent::kDiscoveryError, address("/discovery-error")},
      {TelemetryEvent::kTagDiscovered, address("/tag-discovered")},
  };
}

TelemetryPlugin::TelemetryPlugin(nlohmann::json fields,
                                 TelemetryCollection collection,
                                 std::shared_ptr<TelemetrySender> sender)
    : fields_(std::move(fields)),
      collection_(std::move(collection)),
      sender_(std::move(sender)) {}

void TelemetryPlugin::Register(nfc::NfcManager& manager) {
  for (nfc::EventType type :
       {nfc::EventType::kManagerStart, nfc::EventType::kManagerStop,
        nfc::EventType::kTargetDiscovery, nfc::EventType::kTargetRelease,
        nfc::EventType::kTagDiscovery, nfc::EventType::kAdapterDiscovery,
        nfc::EventType::kAdapterRelease}) {
    // The handler holds a plain `this`, so the plugin must live as long as the manager can call
    // it.
    manager.On(type, [this](nfc::Context& context) { Hook(context); });
  }
}

void TelemetryPlugin::Hook(nfc::Context& context) {
  // Errors of later handlers are in the context only once Next has returned; reporting first would
  // miss them.
  context.Next();
  const nfc::EventType type = context.event()->Name();
  const std::string manager_event(nfc::ToString(type));
  if (!context.errors().empty()) {
    Report(TelemetryEvent::kPluginError,
           {{"telemetry_event", ToString(TelemetryEvent::kPluginError)},
            {"manager_event", manager_event},
            {"plugin_errors", context.errors().JSON()}});
  }
  switch (type) {
    case nfc::EventType::kManagerStart:
      Report(TelemetryEvent::kAppStarted,
             {{"telemetry_event", ToString(TelemetryEvent::kAppStarted)},
              {"manager_event", manager_event}});
      break;
    case nfc::EventType::kTagDiscovery: {
      Report(TelemetryEvent::kTagDiscovered,
             {{"telemetry_event", ToString(TelemetryEvent::kTagDiscovered)},
              {"manager_event", manager_event}});
      const std::optional<nfc::ErrorMsgs> errors = context.event()->GetErrors();
      // The tag report above goes out either way; no list and an empty list both mean no discovery
      // errors.
      if (errors && !errors->empty()) {
        Report(TelemetryEvent::kDiscoveryError,
               {{"telemetry_event", ToString(TelemetryEvent::kDiscoveryError)},
                {"manager_event", manager_event},
                {"discovery_errors", errors->JSON()}});
      }
      break;
    }
    default:
      break;
  }
}

std::optional<std::string> TelemetryPlugin::GetEventUrl(
    TelemetryEvent event) const {
  auto it = collection_.find(event);
  if (it == collection_.end()) return std::nullopt;
  return it->second;
}

void TelemetryPlugin::Report(TelemetryEvent event, nlohmann::json data) {
  const std::optional<std::string> url = GetEventUrl(event);
  if (!url || url->empty() || !sender_) return;
  // Fields that are not an object are skipped: items() on a list would add keys such as "0".
  if (fields_.is_object()) {
    for (const auto& [key, value] : fields_.items()) data[key] = value;
  }
  // nlohmann::json keeps object keys in byte order; invalid UTF-8 in a text
  // becomes U+FFFD, so encoding cannot fail.
  sender_->Send(*url, nfc::DumpJson(data));
}

// The worker starts its thread at the first record, so making the plugin starts none.
std::shared_ptr<TelemetryPlugin> NewTelemetry(nlohmann::json fields,
                                              TelemetryCollection collection) {
  return std::make_shared<TelemetryPlugin>(std::move(fields),
                                           std::move(collection),
                                           std::make_shared<TelemetryWorker>());
}

}  // namespace ostrel::desktop
