/*
 * Keeps one process-wide registry of driver factories and creates drivers from it by name.
 */
#include "nfc/core/driver.h"

#include "nfc/core/registry.h"

namespace ostrel::nfc {
namespace {

Registry<DriverFactory>& Drivers() {
  // Creation on first call makes registration independent of static initialization order; the
  // registry is never deleted.
  static auto* registry = new Registry<DriverFactory>("Driver");
  return *registry;
}

}  // namespace

void RegisterDriver(const std::string& name, DriverFactory factory) {
  Drivers().Register(name, std::move(factory));
}

Result<std::shared_ptr<ReaderDriver>> NewDriver(const std::string& name) {
  return Drivers().New(name);
}

std::vector<std::string> DriverNames() { return Drivers().Names(); }

}  // namespace ostrel::nfc
