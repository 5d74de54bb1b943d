// The NFC manager: owns the drivers, the technology discoverers and the
// plugins, runs one task per driver and turns every reader event into a run of
// the handler chain of that event's type.
//
// Event chains run on a fixed set of threads owned by the manager. The events
// of one reader run one after another, in the order the driver reported them
// (a target discovery, with the tag discovery that follows it, ends before the
// release of the same reader starts); the events of different readers run side
// by side. Events that name no reader share one queue of their own.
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
  // Starts the event threads and the driver tasks, waits the start delay and
  // runs the start event's chain on the calling thread. Does nothing while
  // started. Fails, with nothing left running, when a thread cannot be
  // created, and when called from one of the manager's own handlers after
  // that handler stopped the manager.
  virtual Status Start() = 0;
  // Runs the stop event's chain on the calling thread, then refuses new
  // events, skips queued ones and stops every driver. Called from any other
  // thread, it returns once the chains that were running have ended and every
  // driver task has ended, so no handler runs after it. Called from one of
  // the manager's own handlers (the stop, start or an event chain) it cannot
  // wait for the chain that called it: it returns at once, and the next Start
  // or Stop from elsewhere, or the destructor, waits for what is left.
  virtual void Stop() = 0;
};

struct ManagerOptions {
  // Between starting the drivers and emitting the start event.
  std::chrono::milliseconds start_delay{500};
  // A driver whose Start returns sooner than this after being called is
  // restarted only after the same pause, so a failing driver never spins.
  std::chrono::milliseconds restart_pause{1000};
  // Threads that run event chains: at most this many readers are handled at
  // once; the events of further readers wait their turn.
  size_t event_threads = 8;
};

std::unique_ptr<NfcManager> NewManager(ReaderDrivers drivers,
                                       TechDiscoverers discoverers,
                                       ManagerOptions options = {});

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_MANAGER_H_
