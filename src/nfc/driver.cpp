/*
 * Maps names to factories for reader drivers; the first call to any of its three public functions
 * builds the shared table with the built-in drivers already in it.
 */
#include "nfc/driver.h"

#include "nfc/mock_driver.h"
#include "nfc/pcsc_driver.h"
#include "nfc/registry.h"

namespace ostrel::nfc {
namespace {

Registry<DriverFactory>& Drivers() {
  // The heap object is never deleted, so lookups from destructors of other statics stay valid at
  // exit.
  static Registry<DriverFactory>* registry = [] {
    auto* r = new Registry<DriverFactory>("Driver");
    r->Register(kGenericPcscDriverName, [] { return NewGenericPcscDriver(); });
    r->Register(kAcsPcscDriverName, [] { return NewAcsPcscDriver(); });
    r->Register(kMockDriverName, [] { return NewMockDriver(); });
    return r;
  }();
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
