// Technology discoverers examine a new target and attach technologies to it.
#ifndef OSTREL_NFC_CORE_DISCOVERER_H_
#define OSTREL_NFC_CORE_DISCOVERER_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "nfc/core/tag.h"

namespace ostrel::nfc {

class NfcTarget;

class TechDiscoverer {
 public:
  virtual ~TechDiscoverer() = default;

  // The discoverer's registered name.
  virtual std::string Name() const = 0;
  // Examines the target and appends technologies to `techs`, which earlier
  // discoverers may already have filled. A failure keeps what was appended.
  virtual Status TechDiscover(const std::shared_ptr<NfcTarget>& target,
                              TagTechs& techs) = 0;
};

using TechDiscoverers = std::vector<std::shared_ptr<TechDiscoverer>>;
using DiscovererFactory = std::function<std::shared_ptr<TechDiscoverer>()>;

// Adds a factory under `name`; misuse is reported on the debug output and the
// first registration stays.
void RegisterDiscoverer(const std::string& name, DiscovererFactory factory);

// Creates the discoverer registered under `name`, or fails with "Invalid
// discoverer name. Must be one of: ..." listing every registered name.
Result<std::shared_ptr<TechDiscoverer>> NewDiscoverer(const std::string& name);

// The registered discoverer names, sorted.
std::vector<std::string> DiscovererNames();

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_DISCOVERER_H_
