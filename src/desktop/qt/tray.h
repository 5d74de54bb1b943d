// The tray icon with its menu, the About box, the update dialogs and the
// settings form, on Qt Widgets. A QApplication must exist before ShowAndRun,
// which runs its loop on the calling (main) thread.
#ifndef OSTREL_DESKTOP_QT_TRAY_H_
#define OSTREL_DESKTOP_QT_TRAY_H_

#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QWidget>
#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "desktop/qt/settings_form.h"
#include "desktop/service.h"
#include "desktop/settings_editor.h"
#include "desktop/tray_model.h"
#include "lib/translator.h"
#include "lib/updater.h"

namespace ostrel::desktop {

// The boxes and the browser, replaceable for tests.
class TrayDialogs {
 public:
  virtual ~TrayDialogs() = default;
  virtual void OpenUrl(const std::string& url) = 0;
  virtual void Info(const std::string& title, const std::string& text) = 0;
  virtual bool Question(const std::string& title, const std::string& text) = 0;
};

// Message boxes (texts shown as plain text) and the system's browser.
std::unique_ptr<TrayDialogs> NewSystemDialogs();

// The application's icon in 16, 32 and 48 pixels.
QIcon TrayIcon();

// Whether a tray can be shown: needs the QApplication.
bool TrayAvailable();

class QtTray : public Ui, private TrayPlatform, private WidgetHandler {
 public:
  // `editor` may be null: no Settings entry then.
  QtTray(lib::Translator& translator, const lib::Updater& updater,
         TrayOptions options, SettingsEditor* editor = nullptr,
         std::unique_ptr<TrayDialogs> dialogs = NewSystemDialogs());
  ~QtTray() override;

  // Gives the Settings entry its editor; before ShowAndRun only.
  void SetSettingsEditor(SettingsEditor* editor) { editor_ = editor; }
  // The console's address, once the settings have given it; before
  // ShowAndRun only.
  void SetConsoleUrl(std::string url) { options_.console_url = std::move(url); }

  // Update dialogs, then the icon and its menu, the console in the browser,
  // and the application's loop until Quit or Stop.
  void ShowAndRun() override;
  // Safe from any thread, also before ShowAndRun.
  void Stop() override;
  lib::TResource TResource() const override { return {}; }

  // The menu while ShowAndRun runs, else null.
  QMenu* menu() const { return menu_; }
  // The settings form while it is open, else null.
  QWidget* settings_form() const { return form_; }

 private:
  // TrayPlatform
  void OpenUrl(const std::string& url) override;
  void Info(const std::string& title, const std::string& text) override;
  bool Question(const std::string& title, const std::string& text) override;
  void Quit() override;
  void OpenSettings() override;
  // WidgetHandler
  QWidget* NewWindow(const std::string& title) override;
  std::string T(std::string_view id) override;

  lib::Translator& translator_;
  const lib::Updater& updater_;
  TrayOptions options_;
  SettingsEditor* editor_;  // may be null
  std::unique_ptr<TrayDialogs> dialogs_;
  std::atomic<bool> stop_{false};
  QMenu* menu_ = nullptr;
  QPointer<QWidget> form_;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_QT_TRAY_H_
