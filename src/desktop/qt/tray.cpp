/*
 * Shows the tray menu and runs the Qt loop on the main thread. For each run a controller on the
 * stack supplies the menu entries and handles their clicks, calling back into this object for
 * dialogs, the browser, the settings form and quitting. Stop may come from another thread, so it
 * touches only the atomic stop_ and posts an event; ShowAndRun reads stop_ again before each stage
 * that can block. The menu and form pointers belong to the main thread.
 */
#include "desktop/qt/tray.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QMetaObject>
#include <QSystemTrayIcon>
#include <QUrl>
#include <utility>

#include "base/print.h"
#include "desktop/debug.h"

// Resources of a static library are registered by hand.
static void InitTrayResources() { Q_INIT_RESOURCE(tray_icons); }

namespace ostrel::desktop {

namespace {

QString Q(const std::string& text) { return QString::fromStdString(text); }

class SystemDialogs : public TrayDialogs {
 public:
  void OpenUrl(const std::string& url) override {
    if (!QDesktopServices::openUrl(QUrl(Q(url)))) {
      DebugPrint("Could not open {}\n", url);
    }
  }

  void Info(const std::string& title, const std::string& text) override {
    QMessageBox box(QMessageBox::Information, Q(title), Q(text),
                    QMessageBox::Ok);
    // By default Qt guesses the format and would render text that looks like HTML.
    box.setTextFormat(Qt::PlainText);
    box.exec();
  }

  bool Question(const std::string& title, const std::string& text) override {
    QMessageBox box(QMessageBox::Question, Q(title), Q(text),
                    QMessageBox::Yes | QMessageBox::No);
    box.setTextFormat(Qt::PlainText);
    return box.exec() == QMessageBox::Yes;
  }
};

}  // namespace

std::unique_ptr<TrayDialogs> NewSystemDialogs() {
  return std::make_unique<SystemDialogs>();
}

QIcon TrayIcon() {
  // Each new settings window asks for the icon again, but the resources are registered once,
  // before the first ":/ostrel" path is used.
  static std::once_flag once;
  std::call_once(once, InitTrayResources);
  QIcon icon;
  for (int size : {16, 32, 48}) {
    icon.addFile(QString(":/ostrel/icons/tray-%1.png").arg(size),
                 QSize(size, size));
  }
  return icon;
}

bool TrayAvailable() {
  return QApplication::instance() != nullptr &&
         QSystemTrayIcon::isSystemTrayAvailable();
}

QtTray::QtTray(lib::Translator& translator, const lib::Updater& updater,
               TrayOptions options, SettingsEditor* editor,
               std::unique_ptr<TrayDialogs> dialogs)
    : translator_(translator),
      updater_(updater),
      options_(std::move(options)),
      editor_(editor),
      dialogs_(dialogs ? std::move(dialogs) : NewSystemDialogs()) {}

// An open form is deleted before the members its callback uses. Once the form has closed and been
// deleted, the QPointer is null and the delete does nothing.
QtTray::~QtTray() { delete form_.data(); }

void QtTray::ShowAndRun() {
  if (stop_) return;
  // The copy takes this run's answer about the editor, while options_ stays as configured.
  TrayOptions options = options_;
  options.settings = editor_ != nullptr && editor_->Available();
  TrayController controller(translator_, updater_, options, *this);
  // The menu and the settings form close; the tray lives on until Quit.
  QApplication::setQuitOnLastWindowClosed(false);
  // A Stop can arrive while Start is at work, so the flag is read again before an icon appears.
  if (!controller.Start() || stop_) return;

  QSystemTrayIcon tray(TrayIcon());
  QMenu menu;
  menu.setToolTipsVisible(true);
  for (const TrayMenuItem& item : controller.Menu()) {
    if (item.separator_before) menu.addSeparator();
    QAction* action = menu.addAction(Q(item.title));
    action->setToolTip(Q(item.tooltip));
    action->setVisible(item.visible);
    action->setData(static_cast<int>(item.entry));
    const TrayEntry entry = item.entry;
    // The lambda may hold the controller by reference because the menu, its context object, is
    // declared later and so destroyed first.
    QObject::connect(action, &QAction::triggered, &menu,
                     [&controller, entry] { controller.OnClick(entry); });
  }
  tray.setContextMenu(&menu);
  tray.setToolTip(Q(translator_.T("SYSTRAY_TOOLTIP")));
  tray.show();
  menu_ = &menu;
  controller.OpenConsole();

  // A Stop that came before the loop runs is seen here, or by the quit
  // event it posted, which the loop handles first.
  if (!stop_) QApplication::exec();

  menu_ = nullptr;
  if (form_) form_->close();
  tray.hide();
}

void QtTray::Stop() {
  // The flag is set before the event is posted, so a ShowAndRun that has not reached its loop
  // still sees the stop. Without an application object the flag alone does the work.
  stop_ = true;
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
  }
}

void QtTray::OpenUrl(const std::string& url) { dialogs_->OpenUrl(url); }

void QtTray::Info(const std::string& title, const std::string& text) {
  dialogs_->Info(title, text);
}

bool QtTray::Question(const std::string& title, const std::string& text) {
  return dialogs_->Question(title, text);
}

void QtTray::Quit() {
  // The flag covers a Quit made before the loop runs, when quit() alone would have no effect.
  stop_ = true;
  QCoreApplication::quit();
}

void QtTray::OpenSettings() {
  if (editor_ == nullptr) return;
  // One form at a time: a second request brings the open window to the front and keeps what was
  // typed in it.
  if (form_) {
    form_->raise();
    form_->activateWindow();
    return;
  }
  // The form starts from the settings file, never from the running
  // server's settings, which the command line may have changed for this run.
  Result<ServerFormValues> values = editor_->Current();
  if (!values) {
    StandardLog(fmt::format("Could not read the settings: {}",
                            values.error().message()));
    dialogs_->Info(translator_.T("SETTINGS_NOT_READ"),
                   values.error().message());
    return;
  }
  // The callback keeps the values first shown, so Store receives both sides: with 8080 shown and
  // 9090 entered, it gets 8080 in the first argument and 9090 in the second.
  form_ = OpenServerSettingsForm(
      *this, *values, [this, shown = *values](const ServerFormValues& changed) {
        if (Status stored = editor_->Store(shown, changed); !stored) {
          StandardLog(fmt::format("Could not save the settings: {}",
                                  stored.error().message()));
          dialogs_->Info(translator_.T("SETTINGS_NOT_SAVED"),
                         stored.error().message());
        }
      });
}

QWidget* QtTray::NewWindow(const std::string& title) {
  auto* window = new QWidget;
  // Deletion on close also sets form_ back to null, which lets the next OpenSettings build a new
  // form.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle(Q(title));
  window->setWindowIcon(TrayIcon());
  return window;
}

std::string QtTray::T(std::string_view id) { return translator_.T(id); }

}  // namespace ostrel::desktop
