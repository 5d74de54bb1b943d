#include "desktop/settings_editor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/desktop/fakes.h"

namespace ostrel::desktop {
namespace {

namespace fs = std::filesystem;
using ::ostrel::desktop::testing::Calls;
using ::ostrel::desktop::testing::FakeManager;
using ::ostrel::desktop::testing::FakeServerPlugin;

TEST(FormPortTest, DecimalPortNumbersOnly) {
  const std::pair<const char*, int64_t> good[] = {
      {"4000", 4000}, {"0", 0}, {"65535", 65535}, {"+80", 80}, {"007", 7}};
  for (const auto& [text, port] : good) {
    const Result<int64_t> parsed = ParseFormPort(text);
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(*parsed, port);
  }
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
    dir_ = pattern;
    ASSERT_TRUE(manager_.Register("Pavix", plugin_));
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
  Calls calls_;
  FakeManager manager_{calls_};
  std::shared_ptr<FakeServerPlugin> plugin_ =
      std::make_shared<FakeServerPlugin>();
};

TEST_F(SettingsEditorTest, StoreSetsTheLiveRecordAndSavesTheFile) {
  FileSettingsLoader loader(dir_ / "settings.yaml");
  Settings settings;
  settings.app.name = "kept";
  settings.plugins = {{.name = "Pavix",
                       .enabled = true,
                       .config = YAML::Load("{port: 3011, host: 127.0.0.1}")}};
  loader.Set(settings);
  SettingsEditor editor(manager_, loader, "Pavix");
  ASSERT_TRUE(editor.Available());
  EXPECT_EQ(*editor.Current(),
            (ServerFormValues{
                3011, "http://localhost:3012, https://localhost:3012"}));

  ASSERT_TRUE(editor.Store({4000, "*"}));
  EXPECT_EQ(plugin_->port, 4000);
  EXPECT_EQ(plugin_->origins, "*");

  FileSettingsLoader reread(dir_ / "settings.yaml");
  ASSERT_TRUE(reread.Load());
  const Settings saved = reread.Get();
  EXPECT_EQ(saved.app.name, "kept");
  ASSERT_EQ(saved.plugins.size(), 1u);
  EXPECT_EQ(saved.plugins[0].config["port"].as<int>(), 4000);
  EXPECT_EQ(saved.plugins[0].config["origins"].as<std::string>(), "*");
  EXPECT_EQ(saved.plugins[0].config["host"].as<std::string>(), "127.0.0.1");
}

TEST_F(SettingsEditorTest, StoreAddsAnEntryWhenThePluginHasNone) {
  FileSettingsLoader loader(dir_ / "settings.yaml");
  SettingsEditor editor(manager_, loader, "Pavix");
  ASSERT_TRUE(editor.Store({4001, "http://a"}));
  FileSettingsLoader reread(dir_ / "settings.yaml");
  ASSERT_TRUE(reread.Load());
  const Settings saved = reread.Get();
  ASSERT_EQ(saved.plugins.size(), 1u);
  EXPECT_EQ(saved.plugins[0].name, "Pavix");
  EXPECT_TRUE(saved.plugins[0].enabled);
  EXPECT_EQ(saved.plugins[0].config["port"].as<int>(), 4001);

  SettingsEditor missing(manager_, loader, "Other");
  EXPECT_FALSE(missing.Available());
  EXPECT_FALSE(missing.Store({1, ""}));
}

}  // namespace
}  // namespace ostrel::desktop
