// The desktop settings record and the loaders that keep it.
//
// The settings file is YAML:
//
//   app:
//     name: ""
//     console: {host: 127.0.0.1, port: 0, autostart: false}
//   plugins:
//     - name: Pavix
//       enabled: true
//       config: {port: 3011, origins: "http://localhost:3012"}
//
// Each plugin entry is applied by name to the plugin registered under that
// name before the manager starts; "config" is the plugin's own settings in
// free form.
#ifndef OSTREL_DESKTOP_SETTINGS_H_
#define OSTREL_DESKTOP_SETTINGS_H_

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/print.h"
#include "base/result.h"

namespace ostrel::desktop {

// Where the web console is served.
struct ConsoleSettings {
  // The address listened on; loopback unless the user widens it.
  std::string host = "127.0.0.1";
  // 0: the port of the console's build-time address.
  int64_t port = 0;
  bool autostart = false;
};

struct AppSettings {
  std::string name;
  ConsoleSettings console;
};

struct PluginSettings {
  std::string name;
  // An entry without "enabled" leaves its plugin enabled.
  bool enabled = true;
  // The plugin's settings in free form; null when the entry has none.
  // A YAML node shares its data when copied: use CloneSettings for a copy
  // that may be changed on its own.
  YAML::Node config;
};

struct Settings {
  AppSettings app;
  std::vector<PluginSettings> plugins;
};

// A copy whose plugin configurations share nothing with `settings`.
Settings CloneSettings(const Settings& settings);

// The settings as a YAML document.
std::string EncodeSettings(const Settings& settings);
// Parses a settings document. Empty text, or a document holding only null,
// is empty settings. Unknown keys are ignored; a known key of the wrong kind
// is an error.
Result<Settings> DecodeSettings(std::string_view text);

class SettingsLoader {
 public:
  virtual ~SettingsLoader() = default;

  // The current settings (a copy).
  virtual Settings Get() const = 0;
  // Reads the settings from storage.
  virtual Status Load() = 0;
  // Writes the current settings to storage.
  virtual Status Save() = 0;
  // Replaces the current settings.
  virtual void Set(Settings settings) = 0;

  // The settings as storage holds them now, read again; the current
  // settings stay as they are.
  virtual Result<Settings> Stored() const = 0;
  // Reads the stored document again, lets `change` edit it and writes it
  // back: every key that `change` leaves alone stays, also the keys this
  // program does not know and changes made by hand since the start. The
  // current settings become the edited ones. A stored document that cannot
  // be read or parsed is left as it is, and so is one that `change` fails
  // on or edits into settings that cannot be read.
  virtual Status Edit(
      const std::function<Status(YAML::Node& document)>& change) = 0;
};

// Stores nothing: Get and Stored give empty settings, Set discards, Load,
// Save and Edit succeed without doing anything.
std::unique_ptr<SettingsLoader> NewMockLoader();

// Keeps the settings in one YAML file.
class FileSettingsLoader : public SettingsLoader {
 public:
  // `log` receives the one line written when the file cannot be read.
  explicit FileSettingsLoader(std::filesystem::path path,
                              PrintFunc log = StandardLog);

  const std::filesystem::path& path() const { return path_; }

  Settings Get() const override;
  // A missing file gives empty settings. A file that cannot be read or
  // parsed leaves the built-in (empty) settings, writes one log line and
  // fails; Save then refuses to overwrite that file.
  Status Load() override;
  // Writes a temporary file beside the settings file and renames it over
  // the file, so the file is either the old one or the new one, never a
  // part of one. Creates the missing folders, readable by the user alone
  // (0700); the file is 0600.
  Status Save() override;
  void Set(Settings settings) override;
  // A missing file gives empty settings.
  Result<Settings> Stored() const override;
  // Writes like Save. Comments of the file are not kept.
  Status Edit(
      const std::function<Status(YAML::Node& document)>& change) override;

 private:
  const std::filesystem::path path_;
  const PrintFunc log_;
  mutable std::mutex mutex_;
  Settings settings_;
  // Set when Load met a file it could not read; that file is kept as it is.
  bool keep_file_ = false;
};

// The settings file of the user: settings.yaml in the platform's settings
// folder ($XDG_CONFIG_HOME/ostrel when XDG_CONFIG_HOME is an absolute path,
// else $HOME/.config/ostrel; %APPDATA%\Ostrel on Windows). Fails when the
// system gives no such folder.
Result<std::filesystem::path> DefaultSettingsPath();

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_SETTINGS_H_
