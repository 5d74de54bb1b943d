/*
 * Gives a reader name a fresh UUID the first time it is asked for and the same one afterwards,
 * holding one mutex across lookup and insertion so that two callers cannot create different IDs
 * for one name.
 */
#include "service/repositories/adapter_ids.h"

#include <mutex>
#include <unordered_map>

#include "service/models/uuid.h"

namespace ostrel::service {
namespace {

class MemoryAdapterIds final : public AdapterIdRepository {
 public:
  Result<std::string> IdFor(const std::string& adapter_name) override {
    std::lock_guard lock(mutex_);
    // Inserts an empty ID only when the name is new; an existing ID is left as it is.
    auto [it, added] = ids_.try_emplace(adapter_name);
    if (added) it->second = NewUuid();
    return it->second;
  }

 private:
  std::mutex mutex_;
  // One entry per reader name ever attached.
  std::unordered_map<std::string, std::string> ids_;
};

}  // namespace

std::shared_ptr<AdapterIdRepository> NewAdapterIdRepository() {
  return std::make_shared<MemoryAdapterIds>();
}

}  // namespace ostrel::service
