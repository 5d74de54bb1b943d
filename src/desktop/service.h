// The desktop service: runs the whole life of the application on the main
// thread. It loads the message catalogues and picks the language, checks for
// updates, applies the plugin settings, starts the manager and gives the
// main thread to the user interface until the user quits; then it stops the
// manager.
#ifndef OSTREL_DESKTOP_SERVICE_H_
#define OSTREL_DESKTOP_SERVICE_H_

#include <yaml-cpp/yaml.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/print.h"
#include "base/result.h"
#include "desktop/settings.h"
#include "lib/translator.h"
#include "lib/tresourcer.h"
#include "lib/updater.h"
#include "nfc/core/manager.h"

namespace ostrel::desktop {

// The user interface the service drives: the tray, or its headless stand-in.
class Ui : public lib::TResourcer {
 public:
  // Shows the interface and runs its loop on the calling thread; returns
  // when the interface has ended.
  virtual void ShowAndRun() = 0;
  // Ends the loop; may be called from any thread, also before ShowAndRun.
  virtual void Stop() = 0;
};

// An optional local console component.
class Console {
 public:
  virtual ~Console() = default;
  // Starts the console; runs after the manager has started.
  virtual void Run() = 0;
  // Ends what Run started; safe to call more than once or before Run.
  virtual void Stop() {}
};

// Reads an embedded file by path.
using AssetReader = std::function<Result<Bytes>(std::string_view path)>;

// The shell's compiled-in files: "locales/en.json" and "locales/ru.json".
AssetReader ShellAssetReader();

// Operating-system language → catalogue: Russian, Belarusian and Ukrainian
// systems get Russian texts, every other language English ones.
lib::LangMatch ShellLangMatch();

class Service {
 public:
  virtual ~Service() = default;
  virtual void Close() = 0;
  // Fails only when the message catalogues cannot be loaded; nothing has
  // been started then.
  virtual Status Run() = 0;
};

// Settings of one plugin for this run only, such as the command line's:
// its "config" is applied over the settings file's, but it never enables a
// plugin that the file disables, and it is never saved.
struct PluginOverride {
  std::string name;
  YAML::Node config;
};

struct ServiceParts {
  nfc::NfcManager& manager;
  Ui& ui;
  SettingsLoader& loader;
  lib::Translator& translator;
  lib::Updater& updater;
  // Absent unless a console is configured.
  Console* console = nullptr;
  // The shell's embedded files ("locales/en.json", "locales/ru.json").
  AssetReader assets;
  // Runs once the settings are loaded, before the plugin settings are
  // applied: the place for built-in values that follow the settings, such
  // as those that come from the console's address.
  std::function<void(const Settings&)> settings_loaded = {};
  // Applied after the settings file's plugin entries.
  std::vector<PluginOverride> overrides = {};
  // Receives the plugin-settings lines; standard output by default.
  PrintFunc out = StandardOut;
  // Receives the lines written whatever the debug switch says.
  PrintFunc log = StandardLog;
};

class DesktopService : public Service {
 public:
  explicit DesktopService(ServiceParts parts);

  // Writes a debug line, stops the manager, the console, then the user
  // interface.
  void Close() override;
  Status Run() override;

  // Loads the shell's catalogues, then every plugin's, then the user
  // interface's, and picks the language from the operating system. When the
  // system's language cannot be detected, English is used after a log line.
  Status LoadMessages();
  // Applies each plugin entry of the settings to the plugin registered
  // under exactly that name: enabled or disabled, and its "config" decoded
  // over the plugin's live settings; then each override's "config" the same
  // way, leaving the plugin enabled or disabled as it is. Entries without a
  // plugin are ignored.
  void GetPluginSettings();

 private:
  // `enabled`: what the entry says; none for an override.
  void ApplyPluginSettings(const std::string& entry_name,
                           std::optional<bool> enabled,
                           const YAML::Node& config);

  ServiceParts parts_;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_SERVICE_H_
