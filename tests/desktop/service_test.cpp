/*
 * Checks how the desktop service starts, runs, applies plugin settings and closes, with fakes in
 * place of the manager, interface, loader, updater and console. The fakes append to one shared
 * call list, so a single comparison proves both which steps ran and in what order. Printed, logged
 * and debug text goes to three further lists. Language detection depends on the process
 * environment, so tests that load catalogues fix the locale variables for their own duration.
 * Settings are placed straight into the memory loader, and their effect is read back from the
 * plugin, the manager and the lists.
 */
#include "desktop/service.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "desktop/debug.h"
#include "desktop/shell_assets.h"
#include "desktop/telemetry.h"
#include "lib/translator.h"
#include "tests/desktop/fakes.h"

namespace ostrel::desktop {
namespace {

using ::ostrel::desktop::testing::Calls;
using ::ostrel::desktop::testing::FakeManager;
using ::ostrel::desktop::testing::FakeServerPlugin;
using ::ostrel::desktop::testing::FakeUi;
using ::ostrel::desktop::testing::FakeUpdater;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Sets the locale variables for one test and restores them after.
class LocaleEnv {
 public:
  // Saves and clears the three variables before setting LANG, because LC_ALL or LC_MESSAGES from
  // the caller's environment would take precedence over it. With nullopt all three stay unset.
  explicit LocaleEnv(std::optional<std::string> lang) {
    for (const char* name : kNames) {
      const char* value = std::getenv(name);
      // The text is copied, since a later setenv or unsetenv may invalidate the pointer that
      // getenv returned.
      saved_.push_back(value ? std::optional<std::string>(value)
                             : std::nullopt);
      unsetenv(name);
    }
    if (lang) setenv("LANG", lang->c_str(), 1);
  }
  ~LocaleEnv() {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        setenv(kNames[i], saved_[i]->c_str(), 1);
      } else {
        // A variable that was unset is removed again; setting it to an empty string would be a
        // different state.
        unsetenv(kNames[i]);
      }
    }
  }

 private:
  static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
  // Runs parallel to kNames: saved_[i] is the former value of kNames[i], and nullopt means it was
  // unset.
  std::vector<std::optional<std::string>> saved_;
};

class MemoryLoader : public SettingsLoader {
 public:
  explicit MemoryLoader(Calls& calls) : calls_(calls) {}
  // Copies of a YAML::Node share their data, so the settings are handed out through CloneSettings
  // instead of by plain copy.
  Settings Get() const override { return CloneSettings(settings); }
  // Records the call and returns the prepared result. The settings member is left alone, so a test
  // fills it directly instead of through a file.
  Status Load() override {
    calls_.push_back("Load");
    return load_result;
  }
  Status Save() override { return Ok(); }
  void Set(Settings s) override { settings = std::move(s); }
  Result<Settings> Stored() const override { return Get(); }
  // Refuses without calling the function it was given, as there is no YAML document behind this
  // loader.
  Status Edit(const std::function<Status(YAML::Node&)>&) override {
    return Fail("not kept");
  }

  Settings settings;
  Status load_result = Ok();

 private:
  Calls& calls_;
};

// Holds the fakes that a service refers to. A service made in a test is a local or a temporary, so
// it is gone before the fixture that its callbacks point into.
class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest()
      : manager_(calls_),
        ui_(calls_),
        loader_(calls_),
        updater_(&calls_),
        translator_("en") {
    plugin_ = std::make_shared<FakeServerPlugin>();
    // Registering adds nothing to the call list, and the plugin counts as enabled from here on.
    EXPECT_TRUE(manager_.Register("Pavix", plugin_));
  }

  void SetUp() override {
    // The debug printer is reached through a function instead of being passed to the service, so
    // it has to be switched on here for each test.
    Debug().SetOn(true);
    Debug().SetPrintFunc(
        [this](std::string_view text) { debug_.emplace_back(text); });
  }
  void TearDown() override {
    Debug().SetOn(false);
    // The print function captures this fixture, which is destroyed after the test; leaving it in
    // place would keep a dangling pointer.
    Debug().SetPrintFunc(nullptr);
  }

  // The default reader supplies the built-in catalogues; a test passes its own to make loading
  // fail. The console is null here, so the tests that need one build their parts themselves.
  DesktopService MakeService(AssetReader assets = ShellAssetReader()) {
    return DesktopService(ServiceParts{
        .manager = manager_,
        .ui = ui_,
        .loader = loader_,
        .translator = translator_,
        .updater = updater_,
        .console = nullptr,
        .assets = std::move(assets),
        .out = [this](std::string_view text) { out_.emplace_back(text); },
        .log = [this](std::string_view text) { log_.emplace_back(text); }});
  }

  // An empty text gives a null node, the state of an entry that has a name and a switch but no
  // config.
  static PluginSettings Entry(std::string name, bool enabled,
                              std::string config = "") {
    return PluginSettings{
        .name = std::move(name),
        .enabled = enabled,
        .config = config.empty() ? YAML::Node() : YAML::Load(config)};
  }

  // Declared first because the members below take a reference to it in the constructor, and
  // members are initialised in the order of declaration.
  Calls calls_;
  FakeManager manager_;
  FakeUi ui_;
  MemoryLoader loader_;
  FakeUpdater updater_;
  lib::TranslatorImpl translator_;
  std::shared_ptr<FakeServerPlugin> plugin_;
  std::vector<std::string> out_;
  std::vector<std::string> log_;
  std::vector<std::string> debug_;
};

TEST_F(ServiceTest, RunGoesThroughItsStepsInOrderAndStopsTheManager) {
  LocaleEnv env("en_GB.UTF-8");
  loader_.settings.plugins = {Entry("Pavix", true)};
  // Checked from inside the interface's run, because the manager has been stopped again by the
  // time Run returns.
  ui_.on_run = [this] { EXPECT_TRUE(manager_.IsStarted()); };
  DesktopService service = MakeService();

  ASSERT_TRUE(service.Run());
  EXPECT_THAT(calls_, ElementsAre("Check", "Load", "Enable Pavix", "Start",
                                  "ShowAndRun", "Stop"));
  EXPECT_THAT(debug_,
              ElementsAre("[Desktop-debug] Ostrel Desktop app started!\n"));
  // The region and encoding are dropped: en_GB.UTF-8 selects the en catalogue, which the
  // translated text below confirms.
  EXPECT_EQ(translator_.Locale(), "en");
  EXPECT_EQ(translator_.T("SYSTRAY_MENU_QUIT"), "Quit");
}

TEST_F(ServiceTest, FailedUpdateCheckAndSettingsLoadAreReportedAndSkipped) {
  LocaleEnv env("en_US");
  // Two steps fail in the same run, which shows that the first failure does not keep the second
  // step from being tried.
  updater_.check_result = Fail("Post \"\": URL rejected");
  loader_.load_result = Fail("Settings file x: bad");
  DesktopService service = MakeService();

  ASSERT_TRUE(service.Run());
  // The loader has no plugin entries, so no Enable stands between Load and Start.
  EXPECT_THAT(calls_,
              ElementsAre("Check", "Load", "Start", "ShowAndRun", "Stop"));
  EXPECT_THAT(
      debug_,
      ElementsAre("[Desktop-debug] [ERROR] Could not check updates. Error: "
                  "Post \"\": URL rejected\n\n",
                  "[Desktop-debug] [ERROR] Could not load settings. Error: "
                  "Settings file x: bad\n\n",
                  "[Desktop-debug] Ostrel Desktop app started!\n"));
}

TEST_F(ServiceTest, MissingCataloguesEndRunBeforeAnythingStarts) {
  LocaleEnv env("en_US");
  // This reader fails for whatever path it is asked, so the path in the error below is the one at
  // which loading gave up.
  DesktopService service =
      MakeService([](std::string_view path) -> Result<Bytes> {
        return Fail("Asset {} not found", path);
      });
  const Status status = service.Run();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(),
            "Could not load locales. Error: Asset locales/ru.json not found\n");
  // Not even the update check has run, so the catalogues are loaded before the steps that the
  // fakes record.
  EXPECT_THAT(calls_, IsEmpty());
}

TEST_F(ServiceTest, TheManagerStopsWhenTheInterfaceFails) {
  LocaleEnv env("en_US");
  // An exception, unlike a failed Status, leaves Run by unwinding. The manager must be stopped on
  // that way out too, and the exception must still reach the caller.
  ui_.on_run = [] { throw std::runtime_error("tray failed"); };
  DesktopService service = MakeService();
  EXPECT_THROW(service.Run(), std::runtime_error);
  EXPECT_EQ(calls_.back(), "Stop");
}

TEST(ShellAssetsTest, HoldsTheTwoCataloguesUnderSlashOrBackslashPaths) {
  EXPECT_THAT(ShellAssets().AssetNames(),
              ElementsAre("locales/en.json", "locales/ru.json"));
  const Result<Bytes> slash = ShellAssets().Asset("locales/en.json");
  // The doubled backslash is an escape in C++, so the path holds a single one.
  const Result<Bytes> backslash = ShellAssets().Asset("locales\\en.json");
  ASSERT_TRUE(slash);
  ASSERT_TRUE(backslash);
  EXPECT_EQ(*slash, *backslash);
  // Checks that an unknown name gives an error that repeats the path, not empty bytes.
  const Result<Bytes> missing = ShellAssets().Asset("locales/de.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Asset locales/de.json not found");
}

// Shares the call list with the other fakes, so that its place relative to the manager and the
// interface can be checked.
class FakeConsole : public Console {
 public:
  explicit FakeConsole(Calls& calls) : calls_(calls) {}
  void Run() override { calls_.push_back("Console.Run"); }
  void Stop() override { calls_.push_back("Console.Stop"); }

 private:
  Calls& calls_;
};

TEST_F(ServiceTest, TheConsoleRunsWhileTheManagerRuns) {
  LocaleEnv env("en_US");
  FakeConsole console(calls_);
  // Builds a new service on each call, so Close below is tried on one that has not been run.
  auto service = [&] {
    return DesktopService(ServiceParts{.manager = manager_,
                                       .ui = ui_,
                                       .loader = loader_,
                                       .translator = translator_,
                                       .updater = updater_,
                                       .console = &console,
                                       .assets = ShellAssetReader(),
                                       .out = [](std::string_view) {}});
  };
  ASSERT_TRUE(service().Run());
  // The console starts after the manager and before the interface blocks, and it is stopped after
  // the manager.
  EXPECT_THAT(calls_, ElementsAre("Check", "Load", "Start", "Console.Run",
                                  "ShowAndRun", "Stop", "Console.Stop"));

  // Drops the calls of the first service, so the list below holds those of Close alone.
  calls_.clear();
  service().Close();
  // Close sends its stops even though Run was not called on this service.
  EXPECT_THAT(calls_, ElementsAre("Stop", "Console.Stop", "Ui.Stop"));
}

TEST_F(ServiceTest, CloseStopsTheManagerThenTheInterface) {
  DesktopService service = MakeService();
  service.Close();
  // With a null console the same sequence simply lacks the console's step.
  EXPECT_THAT(calls_, ElementsAre("Stop", "Ui.Stop"));
  EXPECT_THAT(debug_,
              ElementsAre("[Desktop-debug] Ostrel Desktop app stopped!\n"));
}

TEST_F(ServiceTest, LanguageFollowsTheSystemWithEnglishAsFallback) {
  struct Case {
    std::optional<std::string> lang;
    std::string locale;
    std::string quit;
    bool logged;
  };
  // Three outcomes are covered: uk and be are served by the Russian catalogue, de is detected but
  // has no catalogue and falls back to English silently, and C or an unset variable gives no
  // language at all, which also falls back but is logged.
  const Case cases[] = {
      {"ru_RU.UTF-8", "ru", "Выход", false},
      {"uk_UA.UTF-8", "ru", "Выход", false},
      {"be_BY", "ru", "Выход", false},
      {"de_DE.UTF-8", "en", "Quit", false},
      {"C", "en", "Quit", true},
      {std::nullopt, "en", "Quit", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lang.value_or("(unset)"));
    LocaleEnv env(c.lang);
    // A new translator for each case keeps the locale chosen in the previous case from hiding a
    // failure to choose one.
    lib::TranslatorImpl translator("en");
    log_.clear();
    DesktopService service(ServiceParts{
        .manager = manager_,
        .ui = ui_,
        .loader = loader_,
        .translator = translator,
        .updater = updater_,
        .assets = ShellAssetReader(),
        .out = [](std::string_view) {},
        .log = [this](std::string_view text) { log_.emplace_back(text); }});
    // Detection happens inside this call, so env must already be in force.
    ASSERT_TRUE(service.LoadMessages());
    EXPECT_EQ(translator.Locale(), c.locale);
    EXPECT_EQ(translator.T("SYSTRAY_MENU_QUIT"), c.quit);
    if (c.logged) {
      // The failed detection is reported once, and the message names the language used instead.
      ASSERT_EQ(log_.size(), 1u);
      EXPECT_THAT(log_[0], HasSubstr("Could not detect language"));
      EXPECT_THAT(log_[0], HasSubstr("using the language \"en\""));
    } else {
      EXPECT_THAT(log_, IsEmpty());
    }
  }
}

TEST_F(ServiceTest, PluginAndInterfaceCataloguesAreLoaded) {
  LocaleEnv env("en_US");
  // The file name carries the language, and the content is a list of entries with an id and its
  // translation.
  plugin_->resource = {
      {"en.json",
       ToBytes(R"([{"id": "TEST_PLUGIN_KEY", "translation": "plugin"}])")}};
  ui_.resource = {
      {"en.json", ToBytes(R"([{"id": "TEST_UI_KEY", "translation": "ui"}])")}};
  DesktopService service = MakeService();
  ASSERT_TRUE(service.LoadMessages());
  EXPECT_EQ(translator_.T("TEST_PLUGIN_KEY"), "plugin");
  EXPECT_EQ(translator_.T("TEST_UI_KEY"), "ui");

  plugin_->resource = {{"en.json", ToBytes("not a catalogue")}};
  // A catalogue that cannot be parsed makes loading fail as a whole, unlike a failed update check,
  // which is reported and skipped.
  EXPECT_FALSE(service.LoadMessages());
}

TEST_F(ServiceTest, PluginSettingsApplyByNameOnly) {
  // A second registered plugin without an entry shows that settings reach a plugin through its
  // name and not through its place in the list.
  auto telemetry = std::make_shared<TelemetryPlugin>(
      nlohmann::json::object(), TelemetryCollection{}, nullptr);
  ASSERT_TRUE(manager_.Register("Telemetry", telemetry));
  DesktopService service = MakeService();

  // No entries: nothing changes and nothing is written.
  service.GetPluginSettings();
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_THAT(out_, IsEmpty());

  // Names match byte for byte; an unknown name changes nothing.
  loader_.settings.plugins = {Entry("pavix", false), Entry("Unknown", false)};
  service.GetPluginSettings();
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_TRUE(manager_.IsEnabled("Pavix"));

  // Known keys replace their fields, unknown keys are ignored, the rest
  // keeps its value.
  loader_.settings.plugins = {
      Entry("Pavix", false, "{port: 4000, colour: blue}")};
  service.GetPluginSettings();
  // Pavix was enabled until now, and the entry's switch turns it off. Its settings are applied all
  // the same, as the port shows.
  EXPECT_THAT(calls_, ElementsAre("Disable Pavix"));
  EXPECT_EQ(plugin_->port, 4000);
  // The entry has no origins key, so the plugin keeps its default.
  EXPECT_EQ(plugin_->origins, "http://localhost:3012, https://localhost:3012");
  // The Read line gives the settings before the entry, with port 3011, and the Loaded line those
  // after it, with port 4000. The colour key appears in neither. The state at the end is the
  // entry's enabled value.
  EXPECT_THAT(
      out_, ElementsAre(
                "Read settings {\"origins\":\"http://localhost:3012, "
                "https://localhost:3012\",\"port\":3011} from plugin Pavix in "
                "manager\n",
                "Loaded settings {\"origins\":\"http://localhost:3012, "
                "https://localhost:3012\",\"port\":4000} to plugin Pavix in "
                "manager, plugin state false\n"));
}

TEST_F(ServiceTest, OverridesApplyAfterTheSettingsFileButNeverEnable) {
  auto service = [&] {
    // The star in the override is quoted because a bare one begins an alias in YAML and would not
    // parse as text.
    return DesktopService(ServiceParts{
        .manager = manager_,
        .ui = ui_,
        .loader = loader_,
        .translator = translator_,
        .updater = updater_,
        .assets = ShellAssetReader(),
        .overrides = {{.name = "Pavix",
                       .config = YAML::Load("{origins: '*'}")}},
        .out = [](std::string_view) {},
        .log = [this](std::string_view text) { log_.emplace_back(text); }});
  };
  // The file and the override set different keys, so both must show up in the result: port 4000
  // from the file and origins * from the override.
  loader_.settings.plugins = {Entry("Pavix", false, "{port: 4000}")};
  service().GetPluginSettings();
  EXPECT_THAT(calls_, ElementsAre("Disable Pavix"));
  EXPECT_FALSE(manager_.IsEnabled("Pavix"));
  EXPECT_EQ(plugin_->port, 4000);
  EXPECT_EQ(plugin_->origins, "*");
  // The user asked for settings on a plugin that stays off, and the log says so once.
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_THAT(log_[0], HasSubstr("Pavix is disabled in the settings"));

  // Without an entry the plugin stays enabled, as it was.
  calls_.clear();
  log_.clear();
  // The first half left the plugin disabled, so it is switched on again to give the second half
  // its starting state.
  manager_.Enable("Pavix");
  // Removes the Enable that the line above recorded; otherwise the check for an empty list would
  // fail.
  calls_.clear();
  loader_.settings.plugins = {};
  service().GetPluginSettings();
  EXPECT_THAT(calls_, IsEmpty());
  EXPECT_TRUE(manager_.IsEnabled("Pavix"));
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(ServiceTest, LoadedSettingsGiveTheBuiltInValuesBeforeTheEntries) {
  LocaleEnv env("en_US");
  // The callback below builds the origins from this value, which shows that it receives the loaded
  // settings.
  loader_.settings.app.console.port = 3999;
  loader_.settings.plugins = {Entry("Pavix", true, "{port: 4000}")};
  DesktopService service(ServiceParts{.manager = manager_,
                                      .ui = ui_,
                                      .loader = loader_,
                                      .translator = translator_,
                                      .updater = updater_,
                                      .assets = ShellAssetReader(),
                                      .settings_loaded =
                                          [this](const Settings& settings) {
                                            // Recorded in the shared list to show where the
                                            // callback runs: after Load and before the first entry
                                            // is applied.
                                            calls_.push_back("settings_loaded");
                                            // A value that must not survive: the entry's 4000 has
                                            // to replace it, which proves that entries come after
                                            // the callback.
                                            plugin_->port = 1;
                                            plugin_->origins = fmt::format(
                                                "http://localhost:{}",
                                                settings.app.console.port);
                                          },
                                      .out = [](std::string_view) {}});
  ASSERT_TRUE(service.Run());
  EXPECT_THAT(calls_,
              ElementsAre("Check", "Load", "settings_loaded", "Enable Pavix",
                          "Start", "ShowAndRun", "Stop"));
  EXPECT_EQ(plugin_->port, 4000);
  // The entry has no origins, so the callback's text stays, built from console port 3999.
  EXPECT_EQ(plugin_->origins, "http://localhost:3999");
}

TEST_F(ServiceTest, UndecodableSettingsAreSkippedButTheSwitchStays) {
  auto telemetry = std::make_shared<TelemetryPlugin>(
      nlohmann::json::object(), TelemetryCollection{}, nullptr);
  ASSERT_TRUE(manager_.Register("Telemetry", telemetry));
  // Switched off first so that the entry's enabled value makes a visible difference.
  manager_.Disable("Pavix");
  calls_.clear();
  // A list cannot be read as a port number, so the whole config of this entry is rejected while
  // its switch still counts.
  loader_.settings.plugins = {Entry("Pavix", true, "{port: [1, 2]}"),
                              Entry("Telemetry", false, "{level: 3}")};
  DesktopService service = MakeService();
  service.GetPluginSettings();

  EXPECT_THAT(calls_, ElementsAre("Enable Pavix", "Disable Telemetry"));
  EXPECT_TRUE(manager_.IsEnabled("Pavix"));
  // The failed decoding leaves the old port in place, with no partial change.
  EXPECT_EQ(plugin_->port, 3011);
  // Only the "Read" lines: neither plugin took the settings.
  ASSERT_EQ(out_.size(), 2u);
  EXPECT_THAT(out_[0], HasSubstr("from plugin Pavix"));
  EXPECT_EQ(out_[1], "Read settings dummy from plugin Telemetry in manager\n");
}

}  // namespace
}  // namespace ostrel::desktop
