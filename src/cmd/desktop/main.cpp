// ostrel-desktop: the desktop application. It watches the readers, serves
// the local API for the web console and sits in the system tray; without a
// tray (--headless, or no display) it runs until SIGINT or SIGTERM.
#include <CLI/CLI.hpp>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/print.h"
#include "console/console_server.h"
#include "desktop/build_values.h"
#include "desktop/headless_ui.h"
#include "desktop/quit_signals.h"
#include "desktop/service.h"
#include "desktop/settings.h"
#include "desktop/settings_editor.h"
#include "desktop/telemetry.h"
#include "desktop/web_console.h"
#include "lib/translator.h"
#include "lib/updater.h"
#include "nfc/builtins.h"
#include "nfc/core/discoverer.h"
#include "nfc/core/driver.h"
#include "nfc/default_manager.h"
#include "nfc/logger.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"
#include "service/plugin/plugin.h"

#if defined(OSTREL_WITH_QT)
#include <QApplication>

#include "desktop/qt/tray.h"
#elif defined(OSTREL_WITH_WIN_TRAY)
#include "desktop/win/win_tray.h"
#endif

namespace {

using namespace ostrel;
using namespace ostrel::desktop;

struct Options {
  bool headless = false;
  bool mock = false;
  std::string config;
  // Server settings from the command line; they win over the settings file.
  std::optional<std::string> host;
  std::optional<int64_t> port;
  std::optional<std::string> origins;
};

// The user interface of this run: a tray, or the headless stand-in.
struct UserInterface {
  // What the tray draws with (Qt's application); it outlives `ui`.
  std::shared_ptr<void> toolkit;
  std::unique_ptr<Ui> ui;
  // Set for a tray only. The tray takes the settings editor and the
  // console's address once they exist, before ShowAndRun.
  std::function<void(SettingsEditor*)> set_settings_editor{};
  std::function<void(std::string)> set_console_url{};

  bool headless() const { return !set_settings_editor; }
};

UserInterface HeadlessInterface(std::shared_ptr<void> toolkit = nullptr) {
  return UserInterface{.toolkit = std::move(toolkit),
                       .ui = std::make_unique<HeadlessUi>()};
}

// A tray as the user interface. The console's address follows the settings,
// so the tray is given it once they are loaded.
template <typename Tray>
UserInterface TrayInterface(std::unique_ptr<Tray> tray,
                            std::shared_ptr<void> toolkit = nullptr) {
  Tray* shown = tray.get();
  return UserInterface{
      .toolkit = std::move(toolkit),
      .ui = std::move(tray),
      .set_settings_editor =
          [shown](SettingsEditor* editor) { shown->SetSettingsEditor(editor); },
      .set_console_url =
          [shown](std::string url) { shown->SetConsoleUrl(std::move(url)); }};
}

// Whether a graphical session can be reached at all; without one, Qt would
// end the process when it starts.
[[maybe_unused]] bool DisplayAvailable() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

// The tray of this build, or the headless stand-in when it cannot be shown.
// The one place where the builds differ.
#if defined(OSTREL_WITH_QT)
UserInterface NewTray(lib::Translator& translator,
                      const lib::Updater& updater) {
  if (!DisplayAvailable()) {
    StandardLog("No display; running without the tray");
    return HeadlessInterface();
  }
  static int qt_argc = 1;
  static char qt_name[] = "ostrel-desktop";
  static char* qt_argv[] = {qt_name, nullptr};
  auto app = std::make_shared<QApplication>(qt_argc, qt_argv);
  if (!TrayAvailable()) {
    StandardLog("No system tray; running without the tray");
    return HeadlessInterface(std::move(app));
  }
  return TrayInterface(
      std::make_unique<QtTray>(translator, updater, TrayOptions{}),
      std::move(app));
}
#elif defined(OSTREL_WITH_WIN_TRAY)
// The notification area is always there on Windows.
UserInterface NewTray(lib::Translator& translator,
                      const lib::Updater& updater) {
  return TrayInterface(
      std::make_unique<WinTray>(translator, updater, TrayOptions{}));
}
#else
// Built without a tray.
UserInterface NewTray(lib::Translator& /*translator*/,
                      const lib::Updater& /*updater*/) {
  if (!DisplayAvailable()) {
    StandardLog("No display; running without the tray");
  }
  return HeadlessInterface();
}
#endif

UserInterface NewUserInterface(bool headless, lib::Translator& translator,
                               const lib::Updater& updater) {
  if (headless) return HeadlessInterface();
  return NewTray(translator, updater);
}

// The server settings given on the command line, applied after the
// settings file's for this run only.
std::vector<PluginOverride> CommandLineOverrides(const Options& options) {
  if (!options.host && !options.port && !options.origins) return {};
  YAML::Node config(YAML::NodeType::Map);
  if (options.host) config["host"] = *options.host;
  if (options.port) config["port"] = *options.port;
  if (options.origins) config["origins"] = *options.origins;
  return {PluginOverride{.name = service::kPluginName, .config = config}};
}

// The server's built-in settings: its default origins are the console's own
// origin, wherever the settings put the console.
service::PavixConfig BuiltInServerConfig(const Settings& settings,
                                         const BuildValues& build) {
  return service::PavixConfig{.port = 3011,
                              .origins = ConsoleOrigins(EffectiveConsoleAddress(
                                  settings.app.console, build.console_url)),
                              .host = "127.0.0.1"};
}

std::unique_ptr<SettingsLoader> MakeLoader(const Options& options) {
  if (!options.config.empty()) {
    return std::make_unique<FileSettingsLoader>(options.config);
  }
  Result<std::filesystem::path> path = DefaultSettingsPath();
  if (!path) {
    StandardLog(
        fmt::format("{}; settings are not kept", path.error().message()));
    return NewMockLoader();
  }
  return std::make_unique<FileSettingsLoader>(*path);
}

// The simulated reader and tags, for trying the application without
// hardware.
std::unique_ptr<nfc::NfcManager> MockManager() {
  nfc::RegisterBuiltins();
  auto driver = nfc::NewDriver(nfc::kMockDriverName);
  auto discoverer = nfc::NewDiscoverer(nfc::kMockDiscovererName);
  if (!driver || !discoverer) return nullptr;
  auto manager = nfc::NewManager({*driver}, {*discoverer});
  if (!manager->Register(nfc::kLoggerName, nfc::NewLogPlugin())) return nullptr;
  return manager;
}

std::shared_ptr<TelemetryPlugin> NewAppTelemetry(const BuildValues& build) {
  const nlohmann::json fields = {{"application", build.name},
                                 {"platform", build.platform},
                                 {"version", build.version}};
  return NewTelemetry(fields, BuildTelemetry(build.telemetry_url));
}

// Telemetry comes right after the Logger and before the server, so its
// handler runs after the server's and sees the errors they record.
Status RegisterPlugins(nfc::NfcManager& manager,
                       std::shared_ptr<TelemetryPlugin> telemetry,
                       std::shared_ptr<service::NfcServer> server) {
  for (const auto& [name, plugin] :
       {std::pair<std::string, std::shared_ptr<nfc::NfcPlugin>>{
            kTelemetryPlugin, std::move(telemetry)},
        {service::kPluginName, std::move(server)}}) {
    if (Status s = manager.Register(name, plugin); !s) return s;
  }
  return Ok();
}

// Where the API is served: the server's own settings, with the port it
// listens on once it does.
std::function<console::ApiEndpoint()> ServedApi(
    const std::shared_ptr<service::NfcServer>& server) {
  return [server = server.get()] {
    const service::PavixConfig& api = server->Config();
    const uint16_t served = server->ServedPort();
    return console::ApiEndpoint{.host = api.host,
                                .port = served != 0 ? served : api.port};
  };
}

// The server's built-in port and origins for the settings form.
ServerFormDefaults ServerFormValuesOf(const BuildValues& build) {
  return [&build](const Settings& settings) {
    const service::PavixConfig config = BuiltInServerConfig(settings, build);
    return ServerFormValues{config.port, config.origins};
  };
}

int Run(const Options& options) {
  const BuildValues& build = GetBuildValues();

  // Every long-lived object lives here until the process ends.
  std::unique_ptr<lib::Updater> updater =
      lib::NewUpdater(build.update_url, ToAppVersion(build));
  std::unique_ptr<SettingsLoader> loader = MakeLoader(options);
  std::unique_ptr<lib::Translator> translator = lib::NewTranslator("en");
  UserInterface shell =
      NewUserInterface(options.headless, *translator, *updater);

  std::unique_ptr<nfc::NfcManager> manager =
      options.mock ? MockManager() : nfc::Default();
  if (!manager) {
    StandardLog("Could not build the NFC manager");
    return 1;
  }
  std::shared_ptr<TelemetryPlugin> telemetry = NewAppTelemetry(build);
  service::PavixConfig server_config = BuiltInServerConfig(Settings{}, build);
  // A station keeps its history on the disk; the simulated readers keep
  // theirs in memory, away from the station's file.
  if (!options.mock) server_config.history = service::DiskHistory();
  std::shared_ptr<service::NfcServer> server =
      service::NewPlugin(server_config, *updater, translator.get());
  if (Status s = RegisterPlugins(*manager, telemetry, server); !s) {
    StandardLog(s.error().message());
    return 1;
  }

  // The console starts once the manager has started, so it points the page
  // at the API as the settings file and the command line left it.
  WebConsole console(console::ConsoleFiles(), *loader, ServedApi(server),
                     build.console_url);
  // The form shows and saves the settings file's values, never the ones
  // the command line gave this run.
  SettingsEditor editor(*manager, *loader, service::kPluginName,
                        ServerFormValuesOf(build));
  if (!shell.headless()) shell.set_settings_editor(&editor);

  DesktopService service(ServiceParts{
      .manager = *manager,
      .ui = *shell.ui,
      .loader = *loader,
      .translator = *translator,
      .updater = *updater,
      .console = &console,
      .assets = ShellAssetReader(),
      .settings_loaded =
          [&](const Settings& settings) {
            // The manager has not started: nothing reads these yet.
            server->Config() = BuiltInServerConfig(settings, build);
            if (!shell.headless()) {
              shell.set_console_url(ConsoleBrowserUrl(EffectiveConsoleAddress(
                  settings.app.console, build.console_url)));
            }
          },
      .overrides = CommandLineOverrides(options)});
  if (shell.headless()) {
    StandardLog(
        fmt::format("{} {} running without the tray; SIGINT or "
                    "SIGTERM quits",
                    build.name, build.version));
  }
  // SIGINT and SIGTERM act as Quit: the interface ends, Run stops the
  // manager and returns.
  QuitOnSignals quit([&shell] { shell.ui->Stop(); });
  if (Status s = service.Run(); !s) {
    StandardLog(s.error().message());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App cli{
      "Ostrel Desktop: watches the NFC readers, serves the local API for the "
      "web console and shows a tray icon with its menu.\n"
      "Settings come from the settings file; --host, --port and --origins "
      "win over it for this run: they are never saved and never enable a "
      "server that the file disables.\n"
      "Without a tray (--headless, or when no display or system tray is "
      "available) it runs until SIGINT or SIGTERM, which quit it like the "
      "tray's Quit: the readers are released and the exit status is 0."};
  cli.set_version_flag("--version",
                       lib::VersionLine(ToAppVersion(GetBuildValues())),
                       "Print the name, version, commit and build time");
  Options options;
  cli.add_flag("--headless", options.headless,
               "Run without the tray; SIGINT or SIGTERM quits");
  cli.add_flag("--mock", options.mock,
               "Use a simulated reader and tags instead of the PC/SC readers");
  cli.add_option("--config", options.config,
                 "Settings file (default: $XDG_CONFIG_HOME/ostrel/"
                 "settings.yaml, else ~/.config/ostrel/settings.yaml)")
      ->type_name("FILE");
  cli.add_option("--host", options.host,
                 "Address the API listens on (default 127.0.0.1)")
      ->type_name("ADDRESS");
  cli.add_option("--port", options.port, "Port of the API (default 3011)")
      ->check(CLI::Range(0, 65535));
  cli.add_option("--origins", options.origins,
                 "Browser origins allowed to use the API, separated by \", \"; "
                 "\"*\" allows all, \"\" checks none");
  try {
    cli.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    return cli.exit(error) == 0 ? 0 : 2;
  }
  return Run(options);
}
