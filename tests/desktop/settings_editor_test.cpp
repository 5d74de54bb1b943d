/*
 * Checks how the port typed into the form is parsed, and how the editor moves one plugin's server
 * values between that form and the YAML settings file. Current reads the file anew on each call.
 * Store takes the values that were shown and those that were typed, and writes just the
 * differences, so edits made to the file in the meantime survive. The running plugin is neither
 * the source nor the target of these values, which the last test also checks with other threads
 * reading its settings. Tests that touch files work in their own temporary directory.
 */
#include "desktop/settings_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "service/plugin/plugin.h"
#include "tests/desktop/fakes.h"

namespace ostrel::desktop {
namespace {

namespace fs = std::filesystem;
using ::ostrel::desktop::testing::Calls;
using ::ostrel::desktop::testing::FakeManager;
using ::ostrel::desktop::testing::FakeServerPlugin;
using ::ostrel::desktop::testing::FakeUpdater;
using ::testing::HasSubstr;

// The whole text must be a decimal number from 0 to 65535. A leading plus and leading zeros are
// accepted, so 007 is 7, but surrounding spaces are not trimmed.
TEST(FormPortTest, DecimalPortNumbersOnly) {
  const std::pair<const char*, int64_t> good[] = {
      {"4000", 4000}, {"0", 0}, {"65535", 65535}, {"+80", 80}, {"007", 7}};
  for (const auto& [text, port] : good) {
    const Result<int64_t> parsed = ParseFormPort(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, port);
  }
  // The limits are probed just outside the range, with -1 and 65536. The 20-digit number does not
  // fit in int64_t, so overflow must be reported as a failure and not wrap into the valid range.
  for (const char* text : {"", "abc", "40a", " 4000", "4000 ", "-1", "65536",
                           "99999999999999999999", "0x10", "+"}) {
    EXPECT_FALSE(ParseFormPort(text)) << text;
  }
}

class SettingsEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "ostrel-editor-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    // Taken after mkdtemp has filled in the X characters; before that the path would name no
    // directory.
    dir_ = pattern;
    ASSERT_TRUE(manager_.Register("Pavix", plugin_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void WriteFile(const fs::path& path, const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the file is complete for
    // whoever reads it next. Binary mode keeps line ends as they are given.
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string ReadFile(const fs::path& path) {
    // Binary as in WriteFile, so that a comparison shows any changed byte.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
  // Must stand before manager_, whose initialiser takes a reference to it.
  Calls calls_;
  FakeManager manager_{calls_};
  std::shared_ptr<FakeServerPlugin> plugin_ =
      std::make_shared<FakeServerPlugin>();
};

TEST_F(SettingsEditorTest, TheFormShowsAndSavesTheFileNeverTheLiveRecord) {
  const fs::path path = dir_ / "settings.yaml";
  WriteFile(path,
            "extra: {kept: 1}\n"
            "app:\n"
            "  console: {port: 3999, theme: dark}\n"
            "plugins:\n"
            "  - name: Other\n"
            "    enabled: false\n"
            "    config: {x: 1}\n"
            "  - name: Pavix\n"
            "    unknown: 2\n"
            "    config: {port: 3011, origins: \"http://a\", colour: blue}\n");
  FileSettingsLoader loader(path);
  ASSERT_TRUE(loader.Load());
  // What `--port 5000 --origins '*'` left on the live record.
  plugin_->port = 5000;
  plugin_->origins = "*";
  SettingsEditor editor(manager_, loader, "Pavix");
  ASSERT_TRUE(editor.Available());
  // Kept until the save, because Store needs the values as they were when the form opened to tell
  // what the user changed.
  const Result<ServerFormValues> shown = editor.Current();
  ASSERT_TRUE(shown) << shown.error().message();
  // These are the file's values; the live record would have given 5000 and a star.
  EXPECT_EQ(*shown, (ServerFormValues{3011, "http://a"}));

  // While the form is open, the file is edited by hand.
  WriteFile(path,
            "extra: {kept: 1}\n"
            "app:\n"
            "  console: {port: 3999, theme: dark}\n"
            "plugins:\n"
            "  - name: Other\n"
            "    enabled: false\n"
            "    config: {x: 1}\n"
            "  - name: Pavix\n"
            "    unknown: 2\n"
            "    config: {port: 3011, origins: \"http://b\", colour: blue,\n"
            "             added: 3}\n");
  // Only the port is changed in the form.
  ASSERT_TRUE(editor.Store(*shown, {4000, "http://a"}));

  // Parsed directly, without the loader, so that keys unknown to the program can be checked too.
  const YAML::Node saved = YAML::LoadFile(path.string());
  EXPECT_EQ(saved["extra"]["kept"].as<int>(), 1);
  EXPECT_EQ(saved["app"]["console"]["port"].as<int>(), 3999);
  EXPECT_EQ(saved["app"]["console"]["theme"].as<std::string>(), "dark");
  ASSERT_EQ(saved["plugins"].size(), 2u);
  EXPECT_EQ(saved["plugins"][0]["name"].as<std::string>(), "Other");
  // The entry of another plugin must come through the save unchanged, switch and config included.
  EXPECT_FALSE(saved["plugins"][0]["enabled"].as<bool>());
  EXPECT_EQ(saved["plugins"][0]["config"]["x"].as<int>(), 1);
  const YAML::Node pavix = saved["plugins"][1];
  EXPECT_EQ(pavix["unknown"].as<int>(), 2);
  // The entry had no enabled key, and saving the form must not add one.
  EXPECT_FALSE(pavix["enabled"]);
  EXPECT_EQ(pavix["config"]["port"].as<int>(), 4000);
  EXPECT_EQ(pavix["config"]["origins"].as<std::string>(), "http://b");
  EXPECT_EQ(pavix["config"]["colour"].as<std::string>(), "blue");
  EXPECT_EQ(pavix["config"]["added"].as<int>(), 3);

  // The running server keeps what it was started with.
  EXPECT_EQ(plugin_->port, 5000);
  EXPECT_EQ(plugin_->origins, "*");
  // The form shows the file as it is now.
  EXPECT_EQ(*editor.Current(), (ServerFormValues{4000, "http://b"}));
}

TEST_F(SettingsEditorTest, TheFormShowsTheBuiltInValuesTheFileLacks) {
  const fs::path path = dir_ / "settings.yaml";
  WriteFile(path,
            "app: {console: {port: 3999}}\n"
            "plugins:\n"
            "  - {name: Pavix, config: {port: 4100}}\n"
            "  - {name: Pavix, config: {origins: \"*\", port: [bad]}}\n");
  FileSettingsLoader loader(path);
  ASSERT_TRUE(loader.Load());
  SettingsEditor editor(
      manager_, loader, "Pavix", [](const Settings& settings) {
        return ServerFormValues{3011, fmt::format("http://localhost:{}",
                                                  settings.app.console.port)};
      });
  // Entries apply in order; one with a value of the wrong kind is passed
  // over whole, as at the start.
  EXPECT_EQ(*editor.Current(),
            (ServerFormValues{4100, "http://localhost:3999"}));

  // The file now has no plugin entries, so both values come from the function. The loader is not
  // asked to load again, yet the port 3998 shows up, so the function receives freshly read
  // settings.
  WriteFile(path, "app: {console: {port: 3998}}\n");
  EXPECT_EQ(*editor.Current(),
            (ServerFormValues{3011, "http://localhost:3998"}));
}

TEST_F(SettingsEditorTest, AFileThatCannotBeReadIsNeitherShownNorOverwritten) {
  const fs::path path = dir_ / "settings.yaml";
  // The second argument discards the text that the loader passes to it.
  FileSettingsLoader loader(path, [](std::string_view) {});
  // The file does not exist at this point, and loading still succeeds.
  ASSERT_TRUE(loader.Load());
  SettingsEditor editor(manager_, loader, "Pavix");
  // The list is left open, which is a syntax error in YAML.
  const std::string broken = "plugins: [\n";
  WriteFile(path, broken);
  EXPECT_FALSE(editor.Current());
  // The port differs between the two records, so there is a change to write and the refusal is due
  // to the unreadable file.
  const Status stored = editor.Store({3011, ""}, {4000, ""});
  ASSERT_FALSE(stored);
  EXPECT_THAT(stored.error().message(), HasSubstr(path.string()));
  // The user's text must survive byte for byte, so that it can still be repaired by hand.
  EXPECT_EQ(ReadFile(path), broken);
}

TEST_F(SettingsEditorTest, StoreAddsAnEntryWhenThePluginHasNone) {
  FileSettingsLoader loader(dir_ / "settings.yaml");
  SettingsEditor editor(manager_, loader, "Pavix");
  // Neither the file nor an entry exists yet. Both values differ from those shown, so both keys
  // are written to the new entry.
  ASSERT_TRUE(editor.Store({3011, ""}, {4001, "http://a"}));
  FileSettingsLoader reread(dir_ / "settings.yaml");
  ASSERT_TRUE(reread.Load());
  const Settings saved = reread.Get();
  ASSERT_EQ(saved.plugins.size(), 1u);
  EXPECT_EQ(saved.plugins[0].name, "Pavix");
  EXPECT_TRUE(saved.plugins[0].enabled);
  EXPECT_EQ(saved.plugins[0].config["port"].as<int>(), 4001);
  EXPECT_EQ(saved.plugins[0].config["origins"].as<std::string>(), "http://a");

  // Texts that YAML would read otherwise come back as they were typed.
  ServerFormValues shown{4001, "http://a"};
  // Unquoted, the empty text and null would be read as null, the star as an alias, 3011 as a
  // number and a: b as a mapping, while the spaces around x would be trimmed.
  for (const char* origins : {"", "*", "null", "3011", "a: b", " x "}) {
    SCOPED_TRACE(origins);
    const ServerFormValues typed{4001, origins};
    ASSERT_TRUE(editor.Store(shown, typed));
    EXPECT_EQ(*editor.Current(), typed);
    // Store compares with the values shown, so they have to follow each save, as they would when
    // the form is opened again.
    shown = typed;
  }

  // The manager has no plugin of this name, so the editor reports itself unavailable and refuses
  // to store.
  SettingsEditor missing(manager_, loader, "Other");
  EXPECT_FALSE(missing.Available());
  EXPECT_FALSE(missing.Store({0, ""}, {1, ""}));
}

// The settings form saves on the GUI thread while event threads copy the
// server's settings into the errors they report.
TEST(SettingsEditorConcurrencyTest, SavingNeverTouchesTheRunningServer) {
  std::string pattern =
      (fs::temp_directory_path() / "ostrel-editor-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;
  Calls calls;
  FakeManager manager(calls);
  FakeUpdater updater;
  const service::PavixConfig started{
      .port = 3011, .origins = "http://localhost:3012", .host = "127.0.0.1"};
  // The real server plugin is used here instead of the fake, because its own handling of settings
  // under concurrent reads is what matters.
  auto server = service::NewPlugin(started, updater, nullptr);
  ASSERT_TRUE(manager.Register(service::kPluginName, server));
  FileSettingsLoader loader(dir / "settings.yaml");
  SettingsEditor editor(manager, loader, service::kPluginName);

  // Atomic, since the main thread sets it while the readers poll it.
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      while (!done) {
        const nlohmann::json settings = server->Settings();
        // The readers must see the starting value however many saves have gone by. An ASSERT that
        // fails returns from the lambda and so ends that reader alone.
        ASSERT_EQ(settings["origins"], "http://localhost:3012");
      }
    });
  }
  ServerFormValues shown{3011, "http://localhost:3012"};
  for (int i = 0; i < 20; ++i) {
    const ServerFormValues changed{4000 + i, fmt::format("http://x{}", i)};
    ASSERT_TRUE(editor.Store(shown, changed));
    shown = changed;
  }
  done = true;
  // The readers use done and server by reference, so they must finish before the test returns;
  // destroying a thread that is still joinable would also end the process.
  for (std::thread& reader : readers) reader.join();
  // The whole config is compared, so a change to a field that the readers do not look at would be
  // noticed too.
  EXPECT_EQ(server->Config(), started);
  EXPECT_EQ(*editor.Current(), (ServerFormValues{4019, "http://x19"}));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ostrel::desktop
