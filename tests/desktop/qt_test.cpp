/*
 * Runs the settings form and the tray menu as real Qt widgets on the offscreen platform, by
 * filling in fields, clicking buttons and triggering menu actions. One QApplication serves the
 * whole suite, since Qt allows a single instance at a time. Closed windows go away through
 * deferred deletion, so a test flushes those events before it asks a QPointer whether the window
 * still exists. ShowAndRun blocks in the event loop, so the tray tests queue their steps on a zero
 * timer beforehand and look at the results once it returns. Dialogs are replaced by a recorder
 * whose list shows what the user would have seen, in order.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "desktop/qt/settings_form.h"
#include "desktop/qt/tray.h"
#include "tests/desktop/fakes.h"

namespace ostrel::desktop {
namespace {

namespace fs = std::filesystem;
using ::ostrel::desktop::testing::Calls;
using ::ostrel::desktop::testing::FakeManager;
using ::ostrel::desktop::testing::FakeServerPlugin;
using ::ostrel::desktop::testing::FakeUpdater;
using ::testing::ElementsAre;

class QtTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The platform plugin is chosen while QApplication is constructed, so the variable must be set
    // before that. The last argument makes it replace a value from the caller's environment.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // QApplication keeps a reference to argc and uses argv for as long as it lives. Static storage
    // makes them outlast this function.
    static int argc = 1;
    static char name[] = "desktop_qt_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }

  // Delivers the pending deleteLater requests at once. Outside a running event loop nothing else
  // would deliver them, and a closed window would still look alive. The null receiver covers the
  // objects of the whole thread.
  static void DeleteClosedWindows() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  static inline QApplication* app_ = nullptr;
};

class TestHandler : public WidgetHandler {
 public:
  QWidget* NewWindow(const std::string& title) override {
    auto* window = new QWidget;
    // Without this attribute close() merely hides the window, and the tests could not tell a
    // closed form from an open one through QPointer.
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowTitle(QString::fromStdString(title));
    return window;
  }
  // Returning the key itself lets the tests compare titles without loading a catalogue.
  std::string T(std::string_view id) override { return std::string(id); }
};

// Looks through the whole widget tree for a child with this type and object name. ASSERT macros
// need a function that returns void, so a missing child is reported by name with EXPECT and null
// is returned.
template <typename T>
T* Child(QWidget* window, const char* name) {
  T* child = window->findChild<T*>(name);
  EXPECT_NE(child, nullptr) << name;
  return child;
}

TEST_F(QtTest, SettingsFormKeepsBadPortsAndStoresGoodOnes) {
  TestHandler handler;
  std::optional<ServerFormValues> stored;
  // QPointer turns null when the widget is destroyed, so the later checks of window ask whether
  // the form was closed.
  QPointer<QWidget> window = OpenServerSettingsForm(
      handler, {3011, "http://a"},
      [&](const ServerFormValues& values) { stored = values; });
  ASSERT_TRUE(window);
  EXPECT_EQ(window->windowTitle(), "PAVIX_WINDOW_TITLE");
  auto* port = Child<QLineEdit>(window, "port");
  EXPECT_EQ(port->text(), "3011");
  EXPECT_EQ(Child<QLineEdit>(window, "origins")->text(), "http://a");

  port->setText("abc");
  Child<QPushButton>(window, "ok")->click();
  // Had the click closed the form, this would destroy it, so the next check proves that bad input
  // keeps it open.
  DeleteClosedWindows();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isVisible());
  // The callback must not run for text that is no port; the optional would hold a value if it had.
  EXPECT_FALSE(stored);

  port->setText("4000");
  Child<QLineEdit>(window, "origins")->setText(" * ");
  Child<QPushButton>(window, "ok")->click();
  DeleteClosedWindows();
  EXPECT_FALSE(window);
  ASSERT_TRUE(stored);
  // The origins are taken as they are typed.
  EXPECT_EQ(*stored, (ServerFormValues{4000, " * "}));
}

TEST_F(QtTest, SettingsFormCancelChangesNothing) {
  TestHandler handler;
  bool stored = false;
  QPointer<QWidget> window = OpenServerSettingsForm(
      handler, {3011, ""}, [&](const ServerFormValues&) { stored = true; });
  // The port is valid and differs from the one shown, so Cancel alone explains why nothing is
  // stored.
  Child<QLineEdit>(window, "port")->setText("4000");
  Child<QPushButton>(window, "cancel")->click();
  DeleteClosedWindows();
  EXPECT_FALSE(window);
  EXPECT_FALSE(stored);
}

// Writes to a list owned by the test. The list is declared before the tray, which owns this
// object, and so outlives both.
class RecordingDialogs : public TrayDialogs {
 public:
  explicit RecordingDialogs(Calls& calls) : calls_(calls) {}
  void OpenUrl(const std::string& url) override {
    calls_.push_back("open " + url);
  }
  void Info(const std::string& title, const std::string&) override {
    calls_.push_back("info " + title);
  }
  bool Question(const std::string& title, const std::string&) override {
    calls_.push_back("question " + title);
    // Answering no to the update question keeps the download address from being opened, so it must
    // not show up in the record.
    return false;
  }

 private:
  Calls& calls_;
};

// Texts are the keys themselves.
class KeyTranslator : public lib::Translator {
 public:
  Status LoadResource(const lib::TResource&) override { return Ok(); }
  std::string Locale() const override { return "en"; }
  std::string DefaultLocale() const override { return "en"; }
  Status SetLocale(std::string_view) override { return Ok(); }
  Status SetLocaleByOSLang(const lib::LangMatch&) override { return Ok(); }
  using Translator::T;
  std::string T(std::string_view id, const lib::TranslateArgs&) override {
    return std::string(id);
  }
};

QAction* ActionFor(QMenu* menu, TrayEntry entry) {
  for (QAction* action : menu->actions()) {
    // A separator without data reads as 0 through toInt and could pass for an entry with that
    // number, so separators are ruled out first.
    if (!action->isSeparator() &&
        action->data().toInt() == static_cast<int>(entry)) {
      return action;
    }
  }
  return nullptr;
}

TEST_F(QtTest, TrayMenuSettingsFormAndQuit) {
  std::string pattern =
      (fs::temp_directory_path() / "ostrel-tray-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // the path is taken from it afterwards.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path dir = pattern;

  Calls calls;
  FakeManager manager(calls);
  auto plugin = std::make_shared<FakeServerPlugin>();
  ASSERT_TRUE(manager.Register("Pavix", plugin));
  // What `--origins '*'` left on the running server's settings.
  plugin->origins = "*";
  FileSettingsLoader loader(dir / "settings.yaml");
  // Stands for the built-in values, which fill in what the settings file lacks. No file exists
  // yet, so the form's origins must come from here.
  SettingsEditor editor(manager, loader, "Pavix", [](const Settings&) {
    return ServerFormValues{3011, "http://localhost:3999"};
  });
  KeyTranslator translator;
  FakeUpdater updater;
  updater.checked = true;
  updater.update = {.supported = true,
                    .have_update = true,
                    .version = "2.0",
                    .download = "https://example.org/get"};
  Calls dialogs;
  QtTray tray(translator, updater, {.console_url = "http://localhost:3012/"},
              &editor, std::make_unique<RecordingDialogs>(dialogs));
  // The settings put the console elsewhere than the build did.
  tray.SetConsoleUrl("http://localhost:3999/");

  std::vector<QString> visible;
  QString shown_origins;
  // Queued now, this runs once the loop inside ShowAndRun is turning. The locals it captures by
  // reference stay alive because ShowAndRun returns before the test ends.
  QTimer::singleShot(0, [&] {
    QMenu* menu = tray.menu();
    ASSERT_NE(menu, nullptr);
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) {
        visible.push_back("--");
      } else if (action->isVisible()) {
        visible.push_back(action->text());
      }
    }
    ActionFor(menu, TrayEntry::kAbout)->trigger();
    ActionFor(menu, TrayEntry::kSettings)->trigger();
    QWidget* form = tray.settings_form();
    ASSERT_NE(form, nullptr);
    // Read before OK is clicked, since an accepted form closes and takes its fields with it.
    shown_origins = Child<QLineEdit>(form, "origins")->text();
    Child<QLineEdit>(form, "port")->setText("4000");
    Child<QPushButton>(form, "ok")->click();
    // Quit comes last because it ends the loop and lets ShowAndRun return.
    ActionFor(menu, TrayEntry::kQuit)->trigger();
  });
  tray.ShowAndRun();

  EXPECT_THAT(visible,
              ElementsAre("SYSTRAY_MENU_CONSOLE", "SYSTRAY_MENU_ABOUT",
                          "SYSTRAY_MENU_DOWNLOAD", "SYSTRAY_MENU_SETTINGS",
                          "--", "SYSTRAY_MENU_QUIT"));
  EXPECT_THAT(dialogs, ElementsAre("question TITLE_APP_HAVE_UPDATE",
                                   "open http://localhost:3999/",
                                   "info SYSTRAY_MENU_ABOUT"));
  // The form showed the built-in origins, not the running server's, and
  // saved the port alone; the running server keeps its settings.
  EXPECT_EQ(shown_origins, "http://localhost:3999");
  EXPECT_EQ(plugin->port, 3011);
  EXPECT_EQ(plugin->origins, "*");
  // A second loader sees what is on disk, not what the first one holds in memory.
  FileSettingsLoader reread(dir / "settings.yaml");
  ASSERT_TRUE(reread.Load());
  ASSERT_EQ(reread.Get().plugins.size(), 1u);
  EXPECT_EQ(reread.Get().plugins[0].config["port"].as<int>(), 4000);
  // The origins were left as shown, so the file gets no such key and later starts go on using the
  // built-in value.
  EXPECT_FALSE(reread.Get().plugins[0].config["origins"]);
  fs::remove_all(dir);
}

TEST_F(QtTest, StopFromAnotherThreadEndsTheTray) {
  KeyTranslator translator;
  FakeUpdater updater;
  Calls dialogs;
  QtTray tray(translator, updater, {}, nullptr,
              std::make_unique<RecordingDialogs>(dialogs));
  std::thread stopper;
  // The thread starts from inside the loop, so Stop arrives while the tray is running and from a
  // thread other than the GUI one.
  QTimer::singleShot(0, [&] { stopper = std::thread([&] { tray.Stop(); }); });
  tray.ShowAndRun();
  // Nothing else in this test ends the loop, so once ShowAndRun has returned the thread has been
  // started and can be joined.
  stopper.join();

  // Once stopped, it does not show again.
  tray.ShowAndRun();
  EXPECT_TRUE(dialogs.empty());
}

}  // namespace
}  // namespace ostrel::desktop
