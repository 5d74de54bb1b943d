// What the tray shows and does, without the widgets: the menu with its
// visibility rules, the About text, the update dialogs at start and the
// action of each entry. The Qt tray draws this model and forwards clicks.
#ifndef OSTREL_DESKTOP_TRAY_MODEL_H_
#define OSTREL_DESKTOP_TRAY_MODEL_H_

#include <string>
#include <string_view>
#include <vector>

#include "lib/translator.h"
#include "lib/updater.h"

namespace ostrel::desktop {

enum class TrayEntry {
  kConsole,
  kAbout,
  kDownload,
  kBuy,
  kFeedback,
  kSettings,
  kQuit,
};

struct TrayMenuItem {
  TrayEntry entry;
  std::string title;
  std::string tooltip;
  bool visible = true;
  // The menu has a separator right before this entry.
  bool separator_before = false;
};

struct TrayOptions {
  // The web console's address, opened at start and by "Open console".
  std::string console_url{};
  // Whether the settings form can be opened (a plugin to configure exists).
  bool settings = false;
};

// Only http and https addresses are handed to the system's browser.
bool IsOpenableUrl(std::string_view url);

// Console, About, Download, Buy, Feedback, Settings, separator, Quit, with
// translated titles and tooltips. Download is shown only when the update
// check reported an update, Buy only when the language is exactly "ru",
// Buy and Feedback only when the catalogue gives them an http or https
// address, Settings only when it can be opened.
std::vector<TrayMenuItem> BuildTrayMenu(lib::Translator& translator,
                                        const lib::Updater& updater,
                                        const TrayOptions& options);

// The application name, a blank line, the version line and, when an update
// exists, the update line.
std::string AboutText(lib::Translator& translator, const lib::Updater& updater);

// What the tray needs from the desktop: dialogs and the browser.
class TrayPlatform {
 public:
  virtual ~TrayPlatform() = default;
  // Opens an address with the system's default handler; failures ignored.
  virtual void OpenUrl(const std::string& url) = 0;
  // An information box.
  virtual void Info(const std::string& title, const std::string& text) = 0;
  // A question box with Yes and No; true for Yes.
  virtual bool Question(const std::string& title, const std::string& text) = 0;
  // Ends the tray loop.
  virtual void Quit() = 0;
  // Opens the settings form.
  virtual void OpenSettings() = 0;
};

class TrayController {
 public:
  TrayController(lib::Translator& translator, const lib::Updater& updater,
                 TrayOptions options, TrayPlatform& platform);

  // The update dialogs. False when the application must end: the version is
  // no longer supported (after its dialog, whatever the answer). With an
  // update available, Yes opens the download address; either way the tray
  // then shows as usual.
  bool Start();
  // The menu as it is shown; the visibility is decided once, here.
  std::vector<TrayMenuItem> Menu() const;
  // Opens the web console: once at every start.
  void OpenConsole();
  // Acts on a click. A click that comes while a dialog of the tray is open
  // is dropped.
  void OnClick(TrayEntry entry);

 private:
  void Open(const std::string& url);

  lib::Translator& translator_;
  const lib::Updater& updater_;
  const TrayOptions options_;
  TrayPlatform& platform_;
  bool busy_ = false;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_TRAY_MODEL_H_
