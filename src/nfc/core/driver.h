// The contract between the manager and a family of readers, and the registry
// from which drivers are created by name.
#ifndef OSTREL_NFC_CORE_DRIVER_H_
#define OSTREL_NFC_CORE_DRIVER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"

namespace ostrel::nfc {

class Event;
class NfcAdapter;

// How a driver connects to an adapter and what Transmit does with the bytes.
enum class TransmitMode : int {
  kNone = 0,
  // To the card in the field, verified by its UID; bytes go over the air.
  kTargetMode = 1,
  // To the reader itself; bytes are a control (escape) command.
  kControlMode = 2,
  // To the card in the field; bytes are a command APDU, sent unchanged.
  kDirectMode = 3,
};

// Receives every adapter and target event of a driver. It returns at once:
// the manager queues the event behind the earlier events of its reader and
// runs it on one of its event threads.
using EventCallback = std::function<void(std::shared_ptr<Event>)>;

using AdapterList = std::vector<std::shared_ptr<NfcAdapter>>;

class ReaderDriver {
 public:
  virtual ~ReaderDriver() = default;

  // Ends the adapter's connection and releases what Initialize acquired,
  // whoever else still uses it.
  virtual void Close(NfcAdapter& adapter) = 0;
  // The adapters the driver knows now, in the driver's order. The manager's
  // start event reads them: a watch announces only the readers that come
  // after what this returned, so readers present at start are not lost
  // whichever of the two comes first.
  virtual AdapterList GetAdapters() const = 0;
  // Opens a connection to the adapter in the given mode and keeps it in the
  // adapter's driver data.
  virtual Status Initialize(NfcAdapter& adapter, TransmitMode mode) = 0;
  // The driver's registered name.
  virtual std::string Name() const = 0;
  // Watches the readers and reports events until Stop or a failure.
  virtual Status Start(EventCallback callback) = 0;
  // Makes a running Start return. A Stop that finds no Start running is kept
  // for the next Start, which then returns at once: the manager calls Stop
  // once, and it may land just before Start begins.
  virtual void Stop() = 0;
  // Sends bytes through the adapter's open connection according to its mode.
  virtual Result<Bytes> Transmit(NfcAdapter& adapter, ByteView bytes) = 0;
  // Ends one use of the adapter's connection, one Initialize: a driver that
  // lets several users share a connection closes it when the last one is
  // done. This one closes it at once.
  virtual void Release(NfcAdapter& adapter) { Close(adapter); }
};

using ReaderDrivers = std::vector<std::shared_ptr<ReaderDriver>>;
using DriverFactory = std::function<std::shared_ptr<ReaderDriver>()>;

// Adds a factory under `name`. A missing factory or a name already taken is
// reported on the debug output; the first registration stays.
void RegisterDriver(const std::string& name, DriverFactory factory);

// Creates the driver registered under `name`, or fails with "Invalid driver
// name. Must be one of: ..." listing every registered name.
Result<std::shared_ptr<ReaderDriver>> NewDriver(const std::string& name);

// The registered driver names, sorted.
std::vector<std::string> DriverNames();

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_DRIVER_H_
