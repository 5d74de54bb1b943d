/*
 * Reads and stores one plugin's port and origins for a form. Current lays the "config" of each
 * matching entry over the defaults, so a later entry wins; Store hands the loader's Edit a
 * function that writes the changed fields into the last matching entry. Neither keeps settings in
 * the editor, which holds only references to the manager and the loader, so both must outlive it.
 */
#include "desktop/settings_editor.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <optional>
#include <utility>

namespace ostrel::desktop {

namespace {

// The port and origins of one entry's "config"; none when the start would
// pass the entry over (not a mapping, or a value of the wrong kind).
std::optional<ServerFormValues> ApplyConfig(const YAML::Node& config,
                                            ServerFormValues values) {
  // Works on its own copy of `values`, so an entry counts whole or not at all: a good port beside
  // a list under "origins" is dropped with it.
  if (!config || config.IsNull()) return values;
  if (!config.IsMap()) return std::nullopt;
  try {
    if (const YAML::Node port = config["port"]; port && !port.IsNull()) {
      if (!port.IsScalar()) return std::nullopt;
      values.port = port.as<int64_t>();
    }
    if (const YAML::Node origins = config["origins"];
        origins && !origins.IsNull()) {
      if (!origins.IsScalar()) return std::nullopt;
      values.origins = origins.as<std::string>();
    }
  } catch (const YAML::Exception&) {
    return std::nullopt;
  }
  return values;
}

bool NameIs(const YAML::Node& entry, std::string_view name) {
  if (!entry.IsMap()) return false;
  const YAML::Node value = entry["name"];
  return value && value.IsScalar() && value.Scalar() == name;
}

}  // namespace

// std::from_chars takes a minus but no plus, so one plus is removed by hand. "+80" gives 80; "80 "
// fails, as parsing stops before the end; "-1" parses and then fails the range check.
Result<int64_t> ParseFormPort(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  int64_t port = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (digits.empty() || error != std::errc() ||
      end != digits.data() + digits.size()) {
    return Fail("\"{}\" is not a number", text);
  }
  if (port < 0 || port > 65535) {
    return Fail("{} is not a port number (0 to 65535)", port);
  }
  return port;
}

SettingsEditor::SettingsEditor(nfc::NfcManager& manager, SettingsLoader& loader,
                               std::string plugin, ServerFormDefaults defaults)
    : manager_(manager),
      loader_(loader),
      plugin_(std::move(plugin)),
      defaults_(std::move(defaults)) {}

bool SettingsEditor::Available() const {
  return manager_.Plugin(plugin_) != nullptr;
}

Result<ServerFormValues> SettingsEditor::Current() const {
  if (!Available()) return Fail("No plugin {}", plugin_);
  Result<Settings> settings = loader_.Stored();
  if (!settings) return Fail(settings.error());
  ServerFormValues values =
      defaults_ ? defaults_(*settings) : ServerFormValues{};
  for (const PluginSettings& entry : settings->plugins) {
    if (entry.name != plugin_) continue;
    // With ports 3011 and then 4000 the result is 4000; if the second is not an integer, 3011
    // stays.
    if (auto applied = ApplyConfig(entry.config, values)) values = *applied;
  }
  return values;
}

// Compares with `shown`, not with the file, so a field the user left alone keeps a value edited by
// hand in the meantime.
Status SettingsEditor::Store(const ServerFormValues& shown,
                             const ServerFormValues& values) {
  if (!Available()) return Fail("No plugin {}", plugin_);
  const bool port_changed = values.port != shown.port;
  const bool origins_changed = values.origins != shown.origins;
  if (!port_changed && !origins_changed) return Ok();

  return loader_.Edit([&](YAML::Node& document) -> Status {
    if (!document.IsMap()) return Fail("the settings are not a mapping");
    if (!document["plugins"] || document["plugins"].IsNull()) {
      document["plugins"] = YAML::Node(YAML::NodeType::Sequence);
    }
    // These nodes are handles into `document`: what is assigned through them below lands in the
    // document itself.
    YAML::Node plugins = document["plugins"];
    if (!plugins.IsSequence()) return Fail("\"plugins\" is not a list");
    std::optional<size_t> last;
    for (size_t i = 0; i < plugins.size(); ++i) {
      if (NameIs(plugins[i], plugin_)) last = i;
    }
    if (!last) {
      YAML::Node added(YAML::NodeType::Map);
      added["name"] = plugin_;
      plugins.push_back(added);
      last = plugins.size() - 1;
    }
    YAML::Node entry = plugins[*last];
    // A "config" of another kind, such as a plain text, is replaced by an empty mapping.
    if (!entry["config"] || !entry["config"].IsMap()) {
      entry["config"] = YAML::Node(YAML::NodeType::Map);
    }
    YAML::Node config = entry["config"];
    if (port_changed) config["port"] = values.port;
    if (origins_changed) config["origins"] = values.origins;
    return Ok();
  });
}

}  // namespace ostrel::desktop
