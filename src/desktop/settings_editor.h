// Reads and stores the server plugin's port and allowed origins for the
// settings form: the live settings record and the settings file.
#ifndef OSTREL_DESKTOP_SETTINGS_EDITOR_H_
#define OSTREL_DESKTOP_SETTINGS_EDITOR_H_

#include <cstdint>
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

// The port text of the form: a decimal integer with an optional sign and
// nothing around it, from 0 to 65535.
Result<int64_t> ParseFormPort(std::string_view text);

class SettingsEditor {
 public:
  // Edits the settings of the plugin registered under `plugin`.
  SettingsEditor(nfc::NfcManager& manager, SettingsLoader& loader,
                 std::string plugin);

  // Whether that plugin is registered.
  bool Available() const;
  // Its "port" and "origins" as its settings give them now.
  Result<ServerFormValues> Current() const;
  // Sets the values on the live settings record (read when the server is
  // built next, at the next start) and in the plugin's entry of the
  // settings, then saves the settings. The entry's other keys stay.
  Status Store(const ServerFormValues& values);

 private:
  nfc::NfcManager& manager_;
  SettingsLoader& loader_;
  const std::string plugin_;
};

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_SETTINGS_EDITOR_H_
