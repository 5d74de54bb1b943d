/*
 * Keeps one process-wide table from names to discoverer factories; the three built-in ones go in
 * on first use, and registering, creating and listing all work on that same table.
 */
#include "nfc/discoverer.h"

#include "nfc/mock_discoverer.h"
#include "nfc/ndef_discoverer.h"
#include "nfc/product_discoverer.h"
#include "nfc/registry.h"

namespace ostrel::nfc {
namespace {

Registry<DiscovererFactory>& Discoverers() {
  // Built once, on the first call, and never deleted, so code that still runs during static
  // destruction finds a live table.
  static Registry<DiscovererFactory>* registry = [] {
    auto* r = new Registry<DiscovererFactory>("Discoverer");
    r->Register(kNdefDiscovererName,
                [] { return std::make_shared<NdefDiscoverer>(); });
    r->Register(kProductDiscovererName, [] { return NewProductDiscoverer(); });
    r->Register(kMockDiscovererName,
                [] { return std::make_shared<MockDiscoverer>(); });
    return r;
  }();
  return *registry;
}

}  // namespace

void RegisterDiscoverer(const std::string& name, DiscovererFactory factory) {
  Discoverers().Register(name, std::move(factory));
}

Result<std::shared_ptr<TechDiscoverer>> NewDiscoverer(const std::string& name) {
  return Discoverers().New(name);
}

std::vector<std::string> DiscovererNames() { return Discoverers().Names(); }

}  // namespace ostrel::nfc
