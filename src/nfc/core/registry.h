// A name-keyed registry of factories, shared by drivers and discoverers.
#ifndef OSTREL_NFC_CORE_REGISTRY_H_
#define OSTREL_NFC_CORE_REGISTRY_H_

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cctype>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "nfc/core/debug.h"

namespace ostrel::nfc {

template <typename Factory>
class Registry {
 public:
  // `kind` names the entries in messages: "Driver" or "Discoverer".
  explicit Registry(std::string kind) : kind_(std::move(kind)) {}

  // Problems are only reported through DebugPrintError, so the caller can't tell that nothing was
  // stored. The first factory under a name wins: a second "X" is dropped and New("X") keeps using
  // the first.
  void Register(const std::string& name, Factory factory) {
    if (!factory) {
      DebugPrintError(ostrel::Error(
          fmt::format("{} factory {} does not exist.\n", kind_, name)));
      return;
    }
    std::lock_guard lock(mutex_);
    if (factories_.contains(name)) {
      DebugPrintError(ostrel::Error(fmt::format(
          "{} factory {} already registered. Ignoring.\n", kind_, name)));
      return;
    }
    factories_.emplace(name, std::move(factory));
  }

  auto New(const std::string& name) const
      -> Result<decltype(std::declval<Factory>()())> {
    // The factory is copied under the lock and called after it is released, so a slow factory
    // blocks nobody and may use this registry itself. The failure branch needs this too: Names()
    // takes the same non-recursive mutex and would deadlock if it were still held.
    Factory factory;
    {
      std::lock_guard lock(mutex_);
      auto it = factories_.find(name);
      if (it != factories_.end()) factory = it->second;
    }
    // Register refuses empty factories, so an empty one here means the name was not found.
    if (!factory) {
      std::string lower = kind_;
      lower[0] = static_cast<char>(std::tolower(lower[0]));
      return Fail("Invalid {} name. Must be one of: {}", lower,
                  fmt::join(Names(), ", "));
    }
    return factory();
  }

  // A snapshot in sorted order, because the map orders its keys; registration order is lost.
  std::vector<std::string> Names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : factories_) names.push_back(entry.first);
    return names;
  }

 private:
  std::string kind_;
  mutable std::mutex mutex_;
  std::map<std::string, Factory> factories_;
};

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_REGISTRY_H_
