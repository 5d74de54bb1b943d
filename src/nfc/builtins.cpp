/*
 * Fills the driver and discoverer registries with the built-in entries, pairing each name with a
 * factory that creates the object when called.
 */
#include "nfc/builtins.h"

#include <memory>
#include <mutex>

#include "nfc/core/discoverer.h"
#include "nfc/core/driver.h"
#include "nfc/mock/mock_discoverer.h"
#include "nfc/mock/mock_driver.h"
#include "nfc/pcsc/pcsc_driver.h"
#include "nfc/tags/ndef_discoverer.h"
#include "nfc/tags/product_discoverer.h"

namespace ostrel::nfc {

void RegisterBuiltins() {
  static std::once_flag once;
  // Concurrent callers wait here until the first has finished, so the entries are registered when
  // any call returns. If the lambda throws, a later call tries again.
  std::call_once(once, [] {
    RegisterDriver(kGenericPcscDriverName,
                   [] { return NewGenericPcscDriver(); });
    RegisterDriver(kAcsPcscDriverName, [] { return NewAcsPcscDriver(); });
    RegisterDriver(kMockDriverName, [] { return NewMockDriver(); });
    RegisterDiscoverer(kNdefDiscovererName,
                       [] { return std::make_shared<NdefDiscoverer>(); });
    RegisterDiscoverer(kProductDiscovererName,
                       [] { return NewProductDiscoverer(); });
    RegisterDiscoverer(kMockDiscovererName,
                       [] { return std::make_shared<MockDiscoverer>(); });
  });
}

}  // namespace ostrel::nfc
