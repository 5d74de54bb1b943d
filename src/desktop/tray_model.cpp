/*
 * Turns the translator's texts and the updater's findings into the tray's menu, its About text and
 * its start dialogs, and turns clicks into calls on a TrayPlatform. BuildTrayMenu walks a fixed
 * table and sets each item's visibility; the controller passes it its own references and options.
 * Web addresses go through TrayController::Open, which checks them before the platform gets them.
 * Start and OnClick share busy_, so a click that arrives during one of their dialogs does nothing.
 */
#include "desktop/tray_model.h"

#include <cctype>
#include <utility>

#include "desktop/debug.h"

namespace ostrel::desktop {

namespace {

struct EntryKeys {
  TrayEntry entry;
  const char* title;
  const char* tooltip;
};

// The order of the rows is the order of the menu, because BuildTrayMenu appends one item per row,
// hidden ones included.
constexpr EntryKeys kEntries[] = {
    {TrayEntry::kConsole, "SYSTRAY_MENU_CONSOLE", "SYSTRAY_MENU_CONSOLE_DESC"},
    {TrayEntry::kAbout, "SYSTRAY_MENU_ABOUT", "SYSTRAY_MENU_ABOUT_DESC"},
    {TrayEntry::kDownload, "SYSTRAY_MENU_DOWNLOAD",
     "SYSTRAY_MENU_DOWNLOAD_DESC"},
    {TrayEntry::kBuy, "SYSTRAY_MENU_BUY", "SYSTRAY_MENU_BUY_DESC"},
    {TrayEntry::kFeedback, "SYSTRAY_MENU_FEEDBACK",
     "SYSTRAY_MENU_FEEDBACK_DESC"},
    {TrayEntry::kSettings, "SYSTRAY_MENU_SETTINGS",
     "SYSTRAY_MENU_SETTINGS_DESC"},
    {TrayEntry::kQuit, "SYSTRAY_MENU_QUIT", "SYSTRAY_MENU_QUIT_DESC"},
};

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // The cast matters where char is signed: std::tolower is undefined for negative values other
    // than EOF.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsOpenableUrl(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (StartsWithNoCase(url, scheme)) return url.size() > scheme.size();
  }
  return false;
}

std::vector<TrayMenuItem> BuildTrayMenu(lib::Translator& translator,
                                        const lib::Updater& updater,
                                        const TrayOptions& options) {
  // Update() is consulted only once a check has finished; until then Download stays hidden.
  const bool have_update = updater.IsChecked() && updater.Update().have_update;
  std::vector<TrayMenuItem> menu;
  for (const EntryKeys& keys : kEntries) {
    TrayMenuItem item{.entry = keys.entry,
                      .title = translator.T(keys.title),
                      .tooltip = translator.T(keys.tooltip)};
    switch (keys.entry) {
      case TrayEntry::kDownload:
        item.visible = have_update;
        break;
      case TrayEntry::kBuy:
        item.visible = translator.Locale() == "ru" &&
                       IsOpenableUrl(translator.T("SYSTRAY_MENU_BUY_URL"));
        break;
      case TrayEntry::kFeedback:
        item.visible = IsOpenableUrl(translator.T("SYSTRAY_MENU_FEEDBACK_URL"));
        break;
      case TrayEntry::kSettings:
        item.visible = options.settings;
        break;
      case TrayEntry::kQuit:
        item.separator_before = true;
        break;
      default:
        break;
    }
    menu.push_back(std::move(item));
  }
  return menu;
}

std::string AboutText(lib::Translator& translator,
                      const lib::Updater& updater) {
  const lib::AppVersion version = updater.Version();
  std::string text = version.name + "\n\n" + translator.T("VERSION") + ": " +
                     version.version + "\n";
  if (updater.IsChecked()) {
    const lib::AppUpdate update = updater.Update();
    if (update.have_update) {
      text += translator.T("UPDATES") + ": " + update.version + "\n";
    }
  }
  return text;
}

TrayController::TrayController(lib::Translator& translator,
                               const lib::Updater& updater, TrayOptions options,
                               TrayPlatform& platform)
    : translator_(translator),
      updater_(updater),
      options_(std::move(options)),
      platform_(platform) {}

bool TrayController::Start() {
  if (!updater_.IsChecked()) return true;
  const lib::AppUpdate update = updater_.Update();
  busy_ = true;
  // An unsupported version ends with false on either answer, and have_update is not looked at any
  // more.
  if (!update.supported) {
    if (platform_.Question(translator_.T("TITLE_APP_DEPRECATED"),
                           translator_.T("MSG_APP_DEPRECATED"))) {
      Open(update.download);
    }
    busy_ = false;
    return false;
  }
  if (update.have_update &&
      platform_.Question(translator_.T("TITLE_APP_HAVE_UPDATE"),
                         translator_.T("MSG_APP_HAVE_UPDATE"))) {
    Open(update.download);
  }
  busy_ = false;
  return true;
}

std::vector<TrayMenuItem> TrayController::Menu() const {
  return BuildTrayMenu(translator_, updater_, options_);
}

void TrayController::OpenConsole() { Open(options_.console_url); }

void TrayController::OnClick(TrayEntry entry) {
  // busy_ is a plain bool against re-entry, for instance from a dialog that runs its own message
  // loop. It does not order calls from several threads, so clicks must come on one thread.
  if (busy_) return;
  busy_ = true;
  switch (entry) {
    case TrayEntry::kConsole:
      Open(options_.console_url);
      break;
    case TrayEntry::kAbout:
      platform_.Info(translator_.T("SYSTRAY_MENU_ABOUT"),
                     AboutText(translator_, updater_));
      break;
    case TrayEntry::kDownload:
      Open(updater_.Update().download);
      break;
    case TrayEntry::kBuy:
      Open(translator_.T("SYSTRAY_MENU_BUY_URL"));
      break;
    case TrayEntry::kFeedback:
      Open(translator_.T("SYSTRAY_MENU_FEEDBACK_URL"));
      break;
    case TrayEntry::kSettings:
      // Checked here too, because an entry's visibility in the menu does not limit what OnClick
      // can be called with.
      if (options_.settings) platform_.OpenSettings();
      break;
    case TrayEntry::kQuit:
      platform_.Quit();
      break;
  }
  busy_ = false;
}

void TrayController::Open(const std::string& url) {
  // Addresses come from the options, the updater and the translations alike, so the check sits
  // here, where all of them pass.
  if (!IsOpenableUrl(url)) {
    DebugPrint("Not opening \"{}\": only http and https addresses\n", url);
    return;
  }
  platform_.OpenUrl(url);
}

}  // namespace ostrel::desktop
