/*
 * Keeps one process-wide registry of discoverer factories behind three free functions.
 */
#include "nfc/core/discoverer.h"

#include "nfc/core/registry.h"

namespace ostrel::nfc {
namespace {

Registry<DiscovererFactory>& Discoverers() {
  // Built on first use, so static initializers elsewhere can register, and never deleted, so
  // static destructors can still use it.
  static auto* registry = new Registry<DiscovererFactory>("Discoverer");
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
