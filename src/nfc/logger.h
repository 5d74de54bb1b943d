// The built-in Logger plugin: one block of "[NFC-log] " lines per event, with
// the errors that the other plugins and the discoverers raised on the way.
#ifndef OSTREL_NFC_LOGGER_H_
#define OSTREL_NFC_LOGGER_H_

#include <memory>
#include <string>

#include "nfc/core/context.h"
#include "nfc/core/plugin.h"

namespace ostrel::nfc {

inline constexpr char kLoggerName[] = "Logger";

class DefaultLogPlugin : public NfcPlugin {
 public:
  std::string Name() const override { return kLoggerName; }
  // Attaches one handler to every event type. It calls Next() first, so it
  // prints after the later plugins have handled the event.
  void Register(NfcManager& manager) override;
  nlohmann::json Settings() const override { return "dummy"; }

  // The handler itself.
  static void Handle(Context& context);
};

std::shared_ptr<NfcPlugin> NewLogPlugin();

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_LOGGER_H_
