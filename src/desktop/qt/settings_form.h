// The server's settings form: port and allowed origins.
#ifndef OSTREL_DESKTOP_QT_SETTINGS_FORM_H_
#define OSTREL_DESKTOP_QT_SETTINGS_FORM_H_

#include <QWidget>
#include <functional>
#include <string>
#include <string_view>

#include "desktop/settings_editor.h"

namespace ostrel::desktop {

// What a host offers to a settings form.
class WidgetHandler {
 public:
  virtual ~WidgetHandler() = default;
  // A new top-level window with that title, deleted when it is closed.
  virtual QWidget* NewWindow(const std::string& title) = 0;
  // The host's translation of a message key.
  virtual std::string T(std::string_view id) = 0;
};

// Opens the form in a new window of `handler`, filled with `values`. OK with
// a port that is a number from 0 to 65535 passes the entries' values to
// `on_ok` and closes the window; with any other port text it does nothing
// more and the window stays open. Cancel closes the window and changes
// nothing. The entries are named "port" and "origins", the buttons "ok" and
// "cancel".
QWidget* OpenServerSettingsForm(
    WidgetHandler& handler, const ServerFormValues& values,
    std::function<void(const ServerFormValues&)> on_ok);

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_QT_SETTINGS_FORM_H_
