// The NFC manager: owns the drivers, the technology discoverers and the
// plugins, runs one task per driver and turns every reader event into a run of
// the handler chain of that event's type.
#ifndef OSTREL_NFC_CORE_MANAGER_H_
#define OSTREL_NFC_CORE_MANAGER_H_

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "nfc/core/context.h"
#include "nfc/core/discoverer.h"
#include "nfc/core/driver.h"
#include "nfc/core/event.h"
#include "nfc/core/plugin.h"

namespace ostrel::nfc {

class NfcManager {
 public:
  virtual ~NfcManager() = default;

  // Enable/Disable set the flag of a registered plugin; unknown names are
  // ignored.
  virtual void Disable(const std::string& name) = 0;
  virtual void Enable(const std::string& name) = 0;
  // Every driver's adapters, in driver order.
  virtual AdapterList GetAdapters() const = 0;
  // False for a name that was never registered.
  virtual bool IsEnabled(const std::string& name) const = 0;
  virtual bool IsStarted() const = 0;
  // Attaches a handler; inside a plugin's Register it carries that plugin's
  // name, elsewhere an empty one.
  virtual void On(EventType type, Handler handler) = 0;
  virtual std::shared_ptr<NfcPlugin> Plugin(const std::string& name) const = 0;
  virtual std::vector<std::string> Plugins() const = 0;
  // Records the plugin under `name` (replacing an earlier one), enables the
  // name and calls the plugin's Register.
  virtual Status Register(const std::string& name,
                          std::shared_ptr<NfcPlugin> plugin) = 0;
  // Starts the driver tasks, waits the start delay and runs the start
  // event's chain on the calling thread.
  virtual void Start() = 0;
  // Runs the stop event's chain, waits for running event chains to end, then
  // stops every driver and waits for its task.
  virtual void Stop() = 0;
};

struct ManagerOptions {
  // Between starting the drivers and emitting the start event.
  std::chrono::milliseconds start_delay{500};
  // A driver whose Start returns sooner than this after being called is
  // restarted only after the same pause, so a failing driver never spins.
  std::chrono::milliseconds restart_pause{1000};
};

std::unique_ptr<NfcManager> NewManager(ReaderDrivers drivers,
                                       TechDiscoverers discoverers,
                                       ManagerOptions options = {});

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_MANAGER_H_
