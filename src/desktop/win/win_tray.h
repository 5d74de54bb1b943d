// The tray on Windows, without Qt: an icon in the notification area with the
// tray model's menu, the About box and the update dialogs as message boxes,
// the settings form as a small native window, and addresses opened through
// the shell. ShowAndRun runs the window messages on the calling (main)
// thread.
#ifndef OSTREL_DESKTOP_WIN_WIN_TRAY_H_
#define OSTREL_DESKTOP_WIN_WIN_TRAY_H_

#include <atomic>
#include <memory>
#include <string>

#include "desktop/service.h"
#include "desktop/settings_editor.h"
#include "desktop/tray_model.h"
#include "lib/translator.h"
#include "lib/updater.h"

namespace ostrel::desktop {

class WinTray : public Ui, private TrayPlatform {
 public:
  // `editor` may be null: no Settings entry then.
  WinTray(lib::Translator& translator, const lib::Updater& updater,
          TrayOptions options, SettingsEditor* editor = nullptr);
  ~WinTray() override;

  // Gives the Settings entry its editor; before ShowAndRun only.
  void SetSettingsEditor(SettingsEditor* editor) { editor_ = editor; }
  // The console's address as the settings give it; before ShowAndRun only.
  void SetConsoleUrl(std::string url) { options_.console_url = std::move(url); }

  // Update dialogs, then the icon and its menu, the console in the browser,
  // and the message loop until Quit or Stop.
  void ShowAndRun() override;
  // Safe from any thread, also before ShowAndRun.
  void Stop() override;
  lib::TResource TResource() const override { return {}; }

  struct Window;

 private:
  // TrayPlatform
  void OpenUrl(const std::string& url) override;
  void Info(const std::string& title, const std::string& text) override;
  bool Question(const std::string& title, const std::string& text) override;
  void Quit() override;
  void OpenSettings() override;

  lib::Translator& translator_;
  const lib::Updater& updater_;
  TrayOptions options_;
  SettingsEditor* editor_;  // may be null
  std::atomic<bool> stop_{false};
  std::unique_ptr<Window> window_;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_WIN_WIN_TRAY_H_
