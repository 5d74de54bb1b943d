#include "desktop/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace ostrel::desktop {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

class SettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (fs::temp_directory_path() / "ostrel-settings-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    path_ = dir_ / "ostrel" / "settings.yaml";
  }
  void TearDown() override { fs::remove_all(dir_); }

  FileSettingsLoader Loader() {
    return FileSettingsLoader(
        path_, [this](std::string_view line) { log_.emplace_back(line); });
  }

  void Write(const std::string& text) {
    fs::create_directories(path_.parent_path());
    std::ofstream(path_, std::ios::binary) << text;
  }

  std::string Read() const {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_.parent_path())) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  fs::path dir_;
  fs::path path_;
  std::vector<std::string> log_;
};

TEST_F(SettingsFileTest, MissingOrEmptyFileIsEmptySettings) {
  for (const bool create : {false, true}) {
    SCOPED_TRACE(create ? "empty file" : "no file");
    if (create) Write("");
    FileSettingsLoader loader = Loader();
    ASSERT_TRUE(loader.Load());
    const Settings settings = loader.Get();
    EXPECT_EQ(settings.app.name, "");
    EXPECT_EQ(settings.app.console.host, "127.0.0.1");
    EXPECT_EQ(settings.app.console.port, 0);
    EXPECT_FALSE(settings.app.console.autostart);
    EXPECT_THAT(settings.plugins, IsEmpty());
    EXPECT_THAT(log_, IsEmpty());
  }
}

TEST_F(SettingsFileTest, ReadsTheDocumentedShape) {
  Write(R"(# user settings
app:
  name: desk
  console: {host: "::1", port: 3012, autostart: true}
  theme: dark
plugins:
  - name: Pavix
    config:
      port: 4000
      origins: "http://a, https://a"
  - name: Telemetry
    enabled: false
)");
  FileSettingsLoader loader = Loader();
  ASSERT_TRUE(loader.Load());
  const Settings settings = loader.Get();
  EXPECT_EQ(settings.app.name, "desk");
  EXPECT_EQ(settings.app.console.host, "::1");
  EXPECT_EQ(settings.app.console.port, 3012);
  EXPECT_TRUE(settings.app.console.autostart);
  ASSERT_EQ(settings.plugins.size(), 2u);
  EXPECT_EQ(settings.plugins[0].name, "Pavix");
  // An entry without "enabled" leaves its plugin enabled.
  EXPECT_TRUE(settings.plugins[0].enabled);
  EXPECT_EQ(settings.plugins[0].config["port"].as<int>(), 4000);
  EXPECT_EQ(settings.plugins[0].config["origins"].as<std::string>(),
            "http://a, https://a");
  EXPECT_EQ(settings.plugins[1].name, "Telemetry");
  EXPECT_FALSE(settings.plugins[1].enabled);
  EXPECT_TRUE(settings.plugins[1].config.IsNull());
}

TEST_F(SettingsFileTest, SaveAndLoadRoundTrip) {
  Settings settings;
  settings.app.name = "name with \"quotes\" and: colon";
  settings.app.console = {.host = "0.0.0.0", .port = 3012, .autostart = true};
  settings.plugins.push_back(
      {.name = "Pavix",
       .enabled = false,
       .config =
           YAML::Load("{port: 4000, origins: '*', nested: {a: [1, 2]}}")});
  settings.plugins.push_back(
      {.name = "Telemetry", .enabled = true, .config = YAML::Node()});
  {
    FileSettingsLoader loader = Loader();
    ASSERT_TRUE(loader.Load());
    loader.Set(settings);
    // The loader keeps its own copy.
    settings.plugins[0].config["port"] = 1;
    ASSERT_TRUE(loader.Save());
  }
  FileSettingsLoader loader = Loader();
  ASSERT_TRUE(loader.Load());
  const Settings read = loader.Get();
  EXPECT_EQ(read.app.name, "name with \"quotes\" and: colon");
  EXPECT_EQ(read.app.console.host, "0.0.0.0");
  EXPECT_EQ(read.app.console.port, 3012);
  EXPECT_TRUE(read.app.console.autostart);
  ASSERT_EQ(read.plugins.size(), 2u);
  EXPECT_FALSE(read.plugins[0].enabled);
  EXPECT_EQ(read.plugins[0].config["port"].as<int>(), 4000);
  EXPECT_EQ(read.plugins[0].config["origins"].as<std::string>(), "*");
  EXPECT_EQ(read.plugins[0].config["nested"]["a"][1].as<int>(), 2);
  EXPECT_TRUE(read.plugins[1].enabled);
  EXPECT_THAT(log_, IsEmpty());
}

TEST_F(SettingsFileTest, BrokenFileLogsOnceUsesBuiltInsAndIsNeverOverwritten) {
  const char* broken[] = {
      "plugins: [",
      "- just\n- a list\n",
      "plugins: 5\n",
      "plugins:\n  - 7\n",
      "plugins:\n  - name: Pavix\n    enabled: maybe\n",
      "app:\n  console:\n    port: abc\n",
      "app:\n  console:\n    host: [a, b]\n",
      "app: text\n",
      "\t\"tab\n",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    log_.clear();
    Write(text);
    FileSettingsLoader loader = Loader();
    const Status loaded = loader.Load();
    EXPECT_FALSE(loaded);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_THAT(log_[0], HasSubstr(path_.string()));
    EXPECT_THAT(log_[0], HasSubstr("using the built-in settings"));
    EXPECT_THAT(loader.Get().plugins, IsEmpty());

    Settings changed;
    changed.app.name = "new";
    loader.Set(changed);
    EXPECT_FALSE(loader.Save());
    EXPECT_EQ(Read(), text);
  }
}

TEST_F(SettingsFileTest, SaveReplacesTheFileWholeAndLeavesNoTemporaryFile) {
  Write("app: {name: old}\n");
  const auto old_inode = [&] {
    struct stat st {};
    ::stat(path_.c_str(), &st);
    return st.st_ino;
  };
  const ino_t before = old_inode();
  FileSettingsLoader loader = Loader();
  ASSERT_TRUE(loader.Load());
  Settings settings = loader.Get();
  settings.app.name = "new";
  loader.Set(settings);
  ASSERT_TRUE(loader.Save());
  // A rename puts a new file in place; the old one is never written into.
  EXPECT_NE(old_inode(), before);
  EXPECT_THAT(FolderEntries(), ::testing::ElementsAre("settings.yaml"));
  EXPECT_THAT(Read(), HasSubstr("name: \"new\""));
}

TEST_F(SettingsFileTest, SaveFailsCleanlyWhenTheFolderCannotBeMade) {
  // The settings folder's place is taken by a file.
  std::ofstream(dir_ / "ostrel") << "not a folder";
  FileSettingsLoader loader = Loader();
  ASSERT_TRUE(loader.Load());
  const Status saved = loader.Save();
  ASSERT_FALSE(saved);
  EXPECT_THAT(saved.error().message(),
              HasSubstr("Could not create the folder"));
}

TEST_F(SettingsFileTest, SaveMakesMissingFoldersPrivate) {
  // Neither ".config" nor "ostrel" exists yet; the folder that holds them
  // keeps its mode.
  path_ = dir_ / ".config" / "ostrel" / "settings.yaml";
  ::chmod(dir_.c_str(), 0755);
  FileSettingsLoader loader = Loader();
  ASSERT_TRUE(loader.Load());
  ASSERT_TRUE(loader.Save());
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
  };
  EXPECT_EQ(mode(dir_ / ".config"), 0700u);
  EXPECT_EQ(mode(dir_ / ".config" / "ostrel"), 0700u);
  EXPECT_EQ(mode(path_), 0600u);
  EXPECT_EQ(mode(dir_), 0755u);
}

TEST(SettingsPathTest, FollowsXdgConfigHomeThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/ostrel/settings.yaml"},
      {"relative", "/home/u", "/home/u/.config/ostrel/settings.yaml"},
      {std::nullopt, "/home/u", "/home/u/.config/ostrel/settings.yaml"},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
  const char* saved_home = std::getenv("HOME");
  const std::optional<std::string> xdg_before =
      saved_xdg ? std::optional<std::string>(saved_xdg) : std::nullopt;
  const std::optional<std::string> home_before =
      saved_home ? std::optional<std::string>(saved_home) : std::nullopt;
  auto set = [](const char* name, const std::optional<std::string>& value) {
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  };
  for (const Case& c : cases) {
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    const Result<fs::path> path = DefaultSettingsPath();
    if (c.want) {
      ASSERT_TRUE(path) << path.error().message();
      EXPECT_EQ(path->string(), *c.want);
    } else {
      EXPECT_FALSE(path);
    }
  }
  set("XDG_CONFIG_HOME", xdg_before);
  set("HOME", home_before);
}

}  // namespace
}  // namespace ostrel::desktop
