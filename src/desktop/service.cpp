/*
 * Takes the application through its life in a fixed order: messages, update check, settings,
 * plugins, manager, console, user interface. Failing to load the messages or to start the manager
 * ends Run with an error; a failed update check or settings load only gives a debug line, and the
 * run goes on. Run then stays in the user interface's loop until that ends, by the user or through
 * Close. Plugins are reached by name through the manager, and their optional abilities, texts and
 * settings, are found by dynamic_cast.
 */
#include "desktop/service.h"

#include <yaml-cpp/yaml.h>

#include <string>
#include <utility>

#include "desktop/debug.h"
#include "desktop/shell_assets.h"
#include "lib/settings_decoder.h"
#include "nfc/core/errors.h"

namespace ostrel::desktop {

namespace {

// A plugin's settings for a log line: a text as it is, anything else as JSON.
std::string SettingsText(const nlohmann::json& settings) {
  if (settings.is_string()) return settings.get<std::string>();
  return nfc::DumpJson(settings);
}

// The entry's "config" as a YAML document; empty for none.
Result<std::string> EncodeConfig(const YAML::Node& config) {
  // A missing "config" and an explicit null are treated alike: both give empty text, not an error.
  if (!config || config.IsNull()) return std::string();
  try {
    YAML::Emitter out;
    out << config;
    // The emitter can record an error in its state without throwing, so both ways of failing are
    // turned into a Result.
    if (!out.good()) return Fail("{}", out.GetLastError());
    return std::string(out.c_str());
  } catch (const YAML::Exception& e) {
    return Fail("{}", e.what());
  }
}

std::string TrimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
    text.pop_back();
  }
  return text;
}

// Stops the manager, then the console, whatever way the scope is left.
class StopOnExit {
 public:
  StopOnExit(nfc::NfcManager& manager, Console* console)
      : manager_(manager), console_(console) {}
  ~StopOnExit() {
    manager_.Stop();
    if (console_ != nullptr) console_->Stop();
  }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;

 private:
  nfc::NfcManager& manager_;
  Console* const console_;
};

}  // namespace

AssetReader ShellAssetReader() {
  return [](std::string_view path) { return ShellAssets().Asset(path); };
}

lib::LangMatch ShellLangMatch() {
  return {{"ru", "ru"}, {"be", "ru"}, {"uk", "ru"}};
}

DesktopService::DesktopService(ServiceParts parts) : parts_(std::move(parts)) {
  // A caller can pass an empty function in place of the default, and later code calls both without
  // a check.
  if (!parts_.out) parts_.out = StandardOut;
  if (!parts_.log) parts_.log = StandardLog;
}

void DesktopService::Close() {
  DebugPrint("Ostrel Desktop app stopped!\n");
  parts_.manager.Stop();
  if (parts_.console != nullptr) parts_.console->Stop();
  // The user interface comes last because its Stop lets Run return, by which time the manager and
  // console have been told to stop.
  parts_.ui.Stop();
}

Status DesktopService::Run() {
  if (Status loaded = LoadMessages(); !loaded) {
    const Error error(fmt::format("Could not load locales. Error: {}\n",
                                  loaded.error().message()));
    DebugPrintError(error);
    return Fail(error);
  }
  if (Status checked = parts_.updater.Check(); !checked) {
    DebugPrintError(Error(fmt::format("Could not check updates. Error: {}\n",
                                      checked.error().message())));
  }
  if (Status settings = parts_.loader.Load(); !settings) {
    DebugPrintError(Error(fmt::format("Could not load settings. Error: {}\n",
                                      settings.error().message())));
  }
  // This also runs after a failed Load, with whatever the loader then holds.
  if (parts_.settings_loaded) parts_.settings_loaded(parts_.loader.Get());
  GetPluginSettings();

  if (Status started = parts_.manager.Start(); !started) {
    const Error error(fmt::format("Could not start NFC manager. Error: {}\n",
                                  started.error().message()));
    DebugPrintError(error);
    return Fail(error);
  }
  // Created only after a successful start, so a failed one is not followed by Stop. From here on,
  // an exception also stops both parts. After Close they are stopped a second time, so their Stop
  // must allow that.
  StopOnExit stop(parts_.manager, parts_.console);
  if (parts_.console != nullptr) parts_.console->Run();
  DebugPrint("Ostrel Desktop app started!\n");
  parts_.ui.ShowAndRun();
  return Ok();
}

Status DesktopService::LoadMessages() {
  lib::TResource shell;
  for (const char* name : {"ru.json", "en.json"}) {
    Result<Bytes> bytes = parts_.assets
                              ? parts_.assets(std::string("locales/") + name)
                              : Fail("No embedded files");
    if (!bytes) return Fail(bytes.error());
    // The key is the bare file name: "locales/ru.json" is stored as "ru.json".
    shell[name] = std::move(*bytes);
  }
  if (Status s = parts_.translator.LoadResource(shell); !s) return s;

  for (const std::string& name : parts_.manager.Plugins()) {
    const std::shared_ptr<nfc::NfcPlugin> plugin = parts_.manager.Plugin(name);
    const auto* resourcer = dynamic_cast<const lib::TResourcer*>(plugin.get());
    // A null plugin pointer also ends up here, since dynamic_cast of null gives null.
    if (resourcer == nullptr) continue;
    if (Status s = parts_.translator.LoadResource(resourcer->TResource()); !s) {
      return s;
    }
  }
  if (Status s = parts_.translator.LoadResource(parts_.ui.TResource()); !s) {
    return s;
  }

  // The language is picked after all catalogues are loaded. If that fails, the default locale is
  // tried, and only a failure of that one too makes LoadMessages fail.
  if (Status s = parts_.translator.SetLocaleByOSLang(ShellLangMatch()); !s) {
    const std::string fallback = parts_.translator.DefaultLocale();
    parts_.log(fmt::format("{}; using the language \"{}\"",
                           TrimLineEnd(s.error().message()), fallback));
    return parts_.translator.SetLocale(fallback);
  }
  return Ok();
}

void DesktopService::GetPluginSettings() {
  const Settings settings = parts_.loader.Get();
  for (const PluginSettings& entry : settings.plugins) {
    ApplyPluginSettings(entry.name, entry.enabled, entry.config);
  }
  // Overrides come second so that they win: if the file gives a key the value 1 and the override
  // gives it 2, the plugin decodes 2 last.
  for (const PluginOverride& entry : parts_.overrides) {
    ApplyPluginSettings(entry.name, std::nullopt, entry.config);
  }
}

void DesktopService::ApplyPluginSettings(const std::string& entry_name,
                                         std::optional<bool> enabled,
                                         const YAML::Node& config) {
  nfc::NfcManager& manager = parts_.manager;
  // Walking the registered names means that an entry for an unknown plugin matches nothing and has
  // no effect.
  for (const std::string& name : manager.Plugins()) {
    if (name != entry_name) continue;
    // An empty optional equals neither true nor false, so an override reaches the third branch,
    // which logs only when the plugin is disabled. Its config is still decoded below.
    if (enabled == true) {
      manager.Enable(name);
    } else if (enabled == false) {
      manager.Disable(name);
    } else if (!manager.IsEnabled(name)) {
      parts_.log(fmt::format(
          "The plugin {} is disabled in the settings; the settings given for "
          "this run do not enable it",
          name));
    }
    Result<std::string> yaml = EncodeConfig(config);
    // The enabled state has already been changed at this point; a config that cannot be encoded
    // leaves only the plugin's settings as they were.
    if (!yaml) {
      DebugPrintError(yaml.error());
      continue;
    }
    const std::shared_ptr<nfc::NfcPlugin> plugin = manager.Plugin(name);
    if (!plugin) continue;
    parts_.out(fmt::format("Read settings {} from plugin {} in manager\n",
                           SettingsText(plugin->Settings()), name));
    if (auto* decoder = dynamic_cast<lib::SettingsDecoder*>(plugin.get())) {
      // The decoder is called for empty text too, so it must accept an entry without a config.
      if (Status decoded = decoder->DecodeSettings(*yaml); !decoded) {
        DebugPrintError(decoded.error());
        continue;
      }
    } else if (!yaml->empty()) {
      DebugPrint("Plugin {} takes no settings\n", name);
      continue;
    }
    // Settings are read from the plugin again, so this line shows the result of decoding, beside
    // the earlier line's state before it.
    parts_.out(fmt::format(
        "Loaded settings {} to plugin {} in manager, plugin state {}\n",
        SettingsText(plugin->Settings()), name,
        manager.IsEnabled(name) ? "true" : "false"));
  }
}

}  // namespace ostrel::desktop
