#include "desktop/tray_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/desktop/fakes.h"

namespace ostrel::desktop {
namespace {

using ::ostrel::desktop::testing::FakeUpdater;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Texts from a map; a key without a text translates to itself.
class MapTranslator : public lib::Translator {
 public:
  Status LoadResource(const lib::TResource&) override { return Ok(); }
  std::string Locale() const override { return locale; }
  std::string DefaultLocale() const override { return "en"; }
  Status SetLocale(std::string_view l) override {
    locale = l;
    return Ok();
  }
  Status SetLocaleByOSLang(const lib::LangMatch&) override { return Ok(); }
  using Translator::T;
  std::string T(std::string_view id, const lib::TranslateArgs&) override {
    auto it = texts.find(std::string(id));
    return it == texts.end() ? std::string(id) : it->second;
  }

  std::string locale = "en";
  std::map<std::string, std::string> texts = {
      {"SYSTRAY_MENU_ABOUT", "About"},
      {"VERSION", "Application version"},
      {"UPDATES", "Available update"},
      {"SYSTRAY_MENU_QUIT", "Quit"},
      {"SYSTRAY_MENU_QUIT_DESC", "Quit application"},
  };
};

class FakePlatform : public TrayPlatform {
 public:
  void OpenUrl(const std::string& url) override {
    calls.push_back("open " + url);
  }
  void Info(const std::string& title, const std::string& text) override {
    calls.push_back("info " + title + "|" + text);
    if (during_dialog) during_dialog();
  }
  bool Question(const std::string& title, const std::string&) override {
    calls.push_back("question " + title);
    return answer;
  }
  void Quit() override { calls.push_back("quit"); }
  void OpenSettings() override { calls.push_back("settings"); }

  bool answer = false;
  std::function<void()> during_dialog;
  std::vector<std::string> calls;
};

std::vector<TrayEntry> Visible(const std::vector<TrayMenuItem>& menu) {
  std::vector<TrayEntry> entries;
  for (const TrayMenuItem& item : menu) {
    if (item.visible) entries.push_back(item.entry);
  }
  return entries;
}

lib::AppUpdate Update(bool supported, bool have_update) {
  return lib::AppUpdate{.supported = supported,
                        .have_update = have_update,
                        .version = "1.4.0",
                        .download = "https://example.org/get"};
}

TEST(TrayMenuTest, EntriesInOrderWithTranslatedTextsAndOneSeparator) {
  MapTranslator translator;
  FakeUpdater updater;
  const auto menu = BuildTrayMenu(translator, updater, {.settings = true});
  ASSERT_EQ(menu.size(), 7u);
  std::vector<TrayEntry> order;
  for (const auto& item : menu) order.push_back(item.entry);
  EXPECT_THAT(order, ElementsAre(TrayEntry::kConsole, TrayEntry::kAbout,
                                 TrayEntry::kDownload, TrayEntry::kBuy,
                                 TrayEntry::kFeedback, TrayEntry::kSettings,
                                 TrayEntry::kQuit));
  for (size_t i = 0; i + 1 < menu.size(); ++i) {
    EXPECT_FALSE(menu[i].separator_before);
  }
  EXPECT_TRUE(menu.back().separator_before);
  EXPECT_EQ(menu.back().title, "Quit");
  EXPECT_EQ(menu.back().tooltip, "Quit application");
  EXPECT_EQ(menu[0].title, "SYSTRAY_MENU_CONSOLE");
}

TEST(TrayMenuTest, VisibilityRules) {
  struct Case {
    const char* name;
    bool checked;
    bool have_update;
    std::string locale;
    std::string shop;
    std::string feedback;
    bool settings;
    std::vector<TrayEntry> visible;
  };
  using E = TrayEntry;
  const Case cases[] = {
      {"plain",
       false,
       false,
       "en",
       "",
       "",
       false,
       {E::kConsole, E::kAbout, E::kQuit}},
      {"update",
       true,
       true,
       "en",
       "",
       "",
       false,
       {E::kConsole, E::kAbout, E::kDownload, E::kQuit}},
      {"unchecked update",
       false,
       true,
       "en",
       "",
       "",
       false,
       {E::kConsole, E::kAbout, E::kQuit}},
      {"russian shop",
       true,
       false,
       "ru",
       "https://shop.example/",
       "https://fb.example/",
       true,
       {E::kConsole, E::kAbout, E::kBuy, E::kFeedback, E::kSettings, E::kQuit}},
      {"english shop",
       true,
       false,
       "en",
       "https://shop.example/",
       "https://fb.example/",
       false,
       {E::kConsole, E::kAbout, E::kFeedback, E::kQuit}},
      {"russian, no shop address",
       true,
       false,
       "ru",
       "SYSTRAY_MENU_BUY_URL",
       "",
       false,
       {E::kConsole, E::kAbout, E::kQuit}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapTranslator translator;
    translator.locale = c.locale;
    if (!c.shop.empty()) translator.texts["SYSTRAY_MENU_BUY_URL"] = c.shop;
    if (!c.feedback.empty()) {
      translator.texts["SYSTRAY_MENU_FEEDBACK_URL"] = c.feedback;
    }
    FakeUpdater updater;
    updater.checked = c.checked;
    updater.update = Update(true, c.have_update);
    EXPECT_EQ(
        Visible(BuildTrayMenu(translator, updater, {.settings = c.settings})),
        c.visible);
  }
}

TEST(TrayMenuTest, AboutTextNamesVersionAndUpdate) {
  MapTranslator translator;
  FakeUpdater updater;
  EXPECT_EQ(AboutText(translator, updater),
            "Ostrel Desktop\n\nApplication version: 1.3.1\n");
  updater.checked = true;
  updater.update = Update(true, true);
  EXPECT_EQ(AboutText(translator, updater),
            "Ostrel Desktop\n\nApplication version: 1.3.1\n"
            "Available update: 1.4.0\n");
}

TEST(TrayMenuTest, OnlyHttpAddressesOpen) {
  for (const char* url :
       {"http://localhost:3012/", "https://x.example", "HTTPS://X.EXAMPLE/a"}) {
    EXPECT_TRUE(IsOpenableUrl(url)) << url;
  }
  for (const char* url :
       {"", "http://", "file:///etc/passwd", "javascript:alert(1)", "ftp://x",
        "localhost:3012", "SYSTRAY_MENU_BUY_URL"}) {
    EXPECT_FALSE(IsOpenableUrl(url)) << url;
  }
}

TEST(TrayControllerTest, UpdateDialogsAtStart) {
  struct Case {
    const char* name;
    bool checked;
    lib::AppUpdate update;
    bool answer;
    bool go_on;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"not checked", false, Update(false, true), true, true, {}},
      {"up to date", true, Update(true, false), true, true, {}},
      {"update, yes",
       true,
       Update(true, true),
       true,
       true,
       {"question TITLE_APP_HAVE_UPDATE", "open https://example.org/get"}},
      {"update, no",
       true,
       Update(true, true),
       false,
       true,
       {"question TITLE_APP_HAVE_UPDATE"}},
      {"deprecated, yes",
       true,
       Update(false, true),
       true,
       false,
       {"question TITLE_APP_DEPRECATED", "open https://example.org/get"}},
      {"deprecated, no",
       true,
       Update(false, false),
       false,
       false,
       {"question TITLE_APP_DEPRECATED"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MapTranslator translator;
    FakeUpdater updater;
    updater.checked = c.checked;
    updater.update = c.update;
    FakePlatform platform;
    platform.answer = c.answer;
    TrayController controller(translator, updater, {}, platform);
    EXPECT_EQ(controller.Start(), c.go_on);
    EXPECT_EQ(platform.calls, c.calls);
  }
}

TEST(TrayControllerTest, ClicksActAndClicksDuringADialogAreDropped) {
  MapTranslator translator;
  translator.texts["SYSTRAY_MENU_FEEDBACK_URL"] = "https://fb.example/";
  FakeUpdater updater;
  updater.checked = true;
  updater.update = Update(true, true);
  FakePlatform platform;
  TrayController controller(
      translator, updater,
      {.console_url = "http://localhost:3012/", .settings = true}, platform);

  controller.OpenConsole();
  controller.OnClick(TrayEntry::kConsole);
  controller.OnClick(TrayEntry::kDownload);
  controller.OnClick(TrayEntry::kFeedback);
  controller.OnClick(TrayEntry::kBuy);  // no address: nothing opens
  controller.OnClick(TrayEntry::kSettings);
  platform.during_dialog = [&] { controller.OnClick(TrayEntry::kQuit); };
  controller.OnClick(TrayEntry::kAbout);
  EXPECT_THAT(
      platform.calls,
      ElementsAre("open http://localhost:3012/", "open http://localhost:3012/",
                  "open https://example.org/get", "open https://fb.example/",
                  "settings",
                  "info About|Ostrel Desktop\n\nApplication version: "
                  "1.3.1\nAvailable update: 1.4.0\n"));
  platform.calls.clear();
  controller.OnClick(TrayEntry::kQuit);
  EXPECT_THAT(platform.calls, ElementsAre("quit"));

  // A download address that is not a web address is not handed on.
  updater.update.download = "file:///etc/passwd";
  platform.calls.clear();
  controller.OnClick(TrayEntry::kDownload);
  EXPECT_THAT(platform.calls, IsEmpty());
}

}  // namespace
}  // namespace ostrel::desktop
