/*
 * Builds the standard manager in steps: register the built-ins, create the driver and both
 * discoverers by name, then assemble them and attach the logger. The first part that cannot be
 * created ends the work with a null result. The manager is returned without being started.
 */
#include "nfc/default_manager.h"

#include "nfc/builtins.h"
#include "nfc/core/debug.h"
#include "nfc/logger.h"

namespace ostrel::nfc {

std::unique_ptr<NfcManager> Default(ManagerOptions options) {
  // Comes before the lookups by name below.
  RegisterBuiltins();
  constexpr char kDriver[] = "AcsPcscDriver";
  constexpr char kNdef[] = "NdefDiscoverer";
  constexpr char kProduct[] = "ProductDiscoverer";
  auto driver = NewDriver(kDriver);
  if (!driver) {
    DebugPrintError(ostrel::Error(
        fmt::format("Default driver {} not registered\n", kDriver)));
    return nullptr;
  }
  auto ndef = NewDiscoverer(kNdef);
  if (!ndef) {
    DebugPrintError(ostrel::Error(
        fmt::format("Default discoverer {} not registered\n", kNdef)));
    return nullptr;
  }
  auto product = NewDiscoverer(kProduct);
  if (!product) {
    DebugPrintError(ostrel::Error(
        fmt::format("Product discoverer {} not registered\n", kProduct)));
    return nullptr;
  }
  auto manager = NewManager({*driver}, {*product, *ndef}, options);
  // Unlike the parts above, a logger that fails to register is only reported, and the caller still
  // gets a working manager.
  if (auto status = manager->Register(kLoggerName, NewLogPlugin()); !status) {
    DebugPrintError(ostrel::Error(fmt::format(
        "Default logger registration error {} \n", status.error().message())));
  }
  return manager;
}

}  // namespace ostrel::nfc
