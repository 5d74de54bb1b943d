// Plugins attach handlers to the manager's events.
#ifndef OSTREL_NFC_CORE_PLUGIN_H_
#define OSTREL_NFC_CORE_PLUGIN_H_

#include <nlohmann/json.hpp>
#include <string>

namespace ostrel::nfc {

class NfcManager;

class NfcPlugin {
 public:
  virtual ~NfcPlugin() = default;

  virtual std::string Name() const = 0;
  // Called once when the plugin is registered; the plugin attaches its
  // handlers here with NfcManager::On.
  virtual void Register(NfcManager& manager) = 0;
  // The plugin's settings; copied into the metadata of errors it raises.
  virtual nlohmann::json Settings() const = 0;
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_PLUGIN_H_
