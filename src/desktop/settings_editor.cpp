#include "desktop/settings_editor.h"

#include <yaml-cpp/yaml.h>

#include <charconv>
#include <utility>

#include "lib/settings_decoder.h"

namespace ostrel::desktop {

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
                               std::string plugin)
    : manager_(manager), loader_(loader), plugin_(std::move(plugin)) {}

bool SettingsEditor::Available() const {
  return manager_.Plugin(plugin_) != nullptr;
}

Result<ServerFormValues> SettingsEditor::Current() const {
  const auto plugin = manager_.Plugin(plugin_);
  if (!plugin) return Fail("No plugin {}", plugin_);
  const nlohmann::json settings = plugin->Settings();
  ServerFormValues values;
  if (!settings.is_object()) return values;
  if (auto port = settings.find("port");
      port != settings.end() && port->is_number_integer()) {
    values.port = port->get<int64_t>();
  }
  if (auto origins = settings.find("origins");
      origins != settings.end() && origins->is_string()) {
    values.origins = origins->get<std::string>();
  }
  return values;
}

Status SettingsEditor::Store(const ServerFormValues& values) {
  const auto plugin = manager_.Plugin(plugin_);
  if (!plugin) return Fail("No plugin {}", plugin_);

  YAML::Node changes(YAML::NodeType::Map);
  changes["port"] = values.port;
  changes["origins"] = values.origins;

  if (auto* decoder = dynamic_cast<lib::SettingsDecoder*>(plugin.get())) {
    YAML::Emitter out;
    out << changes;
    if (Status s = decoder->DecodeSettings(out.c_str()); !s) return s;
  }

  Settings settings = loader_.Get();
  PluginSettings* entry = nullptr;
  for (PluginSettings& candidate : settings.plugins) {
    if (candidate.name == plugin_) {
      entry = &candidate;
      break;
    }
  }
  if (entry == nullptr) {
    settings.plugins.push_back(PluginSettings{
        .name = plugin_, .enabled = manager_.IsEnabled(plugin_), .config = {}});
    entry = &settings.plugins.back();
  }
  if (!entry->config.IsMap()) entry->config = YAML::Node(YAML::NodeType::Map);
  entry->config["port"] = values.port;
  entry->config["origins"] = values.origins;
  loader_.Set(std::move(settings));
  return loader_.Save();
}

}  // namespace ostrel::desktop
