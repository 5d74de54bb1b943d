// Reads and stores the server plugin's port and allowed origins for the
// settings form. The form works on the settings file alone: the running
// plugin keeps the settings it was started with, which the command line may
// have changed for that run only.
#ifndef OSTREL_DESKTOP_SETTINGS_EDITOR_H_
#define OSTREL_DESKTOP_SETTINGS_EDITOR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "desktop/settings.h"
#include "nfc/core/manager.h"

namespace ostrel::desktop {

struct ServerFormValues {
  int64_t port = 0;
  std::string origins;

  friend bool operator==(const ServerFormValues&,
                         const ServerFormValues&) = default;
};

// The plugin's built-in values for the given settings (its default origins
// follow the console's address, which the settings may change).
using ServerFormDefaults = std::function<ServerFormValues(const Settings&)>;

// The port text of the form: a decimal integer with an optional sign and
// nothing around it, from 0 to 65535.
Result<int64_t> ParseFormPort(std::string_view text);

class SettingsEditor {
 public:
  // Edits the settings of the plugin registered under `plugin`; `defaults`
  // gives its built-in values (none: port 0 and no origins).
  SettingsEditor(nfc::NfcManager& manager, SettingsLoader& loader,
                 std::string plugin, ServerFormDefaults defaults = {});

  // Whether that plugin is registered.
  bool Available() const;
  // Its "port" and "origins" as the settings file gives them now: the
  // built-in values, then the "config" of each of the plugin's entries in
  // order, as the start applies them (an entry with a value of the wrong
  // kind is passed over). Fails when the file cannot be read.
  Result<ServerFormValues> Current() const;
  // Saves what the user changed in the form, from `shown` (the values the
  // form was opened with) to `values`: the settings file is read again and
  // only the changed fields are written, into the plugin's last entry (a new
  // one when it has none); everything else in the file stays. The values
  // take effect at the next start. Nothing changed: nothing is written.
  Status Store(const ServerFormValues& shown, const ServerFormValues& values);

 private:
  nfc::NfcManager& manager_;
  SettingsLoader& loader_;
  const std::string plugin_;
  const ServerFormDefaults defaults_;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_SETTINGS_EDITOR_H_
