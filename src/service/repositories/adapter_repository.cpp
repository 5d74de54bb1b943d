/*
 * Keeps readers as shared pointers to constant copies in a vector and answers lookups by scanning
 * it from the front. Add and DeleteByID lock the mutex exclusively, while lookups share it and can
 * run side by side. Add refuses a name or ID that is already present, so a lookup by either has at
 * most one match.
 */
#include "service/repositories/adapter_repository.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace ostrel::service {
namespace {

class AdapterRepo final : public AdapterRepository {
 public:
  Status Add(const Adapter& adapter) override {
    std::unique_lock lock(mutex_);
    // The first conflicting entry decides the message: with A/1 and B/2 stored, adding B/1 reports
    // ID 1, because A/1 is met before B/2.
    for (const auto& stored : adapters_) {
      if (stored->name == adapter.name) {
        return Fail("Adapter with name {} already exist", adapter.name);
      }
      if (stored->adapter_id == adapter.adapter_id) {
        return Fail("Adapter with ID {} already exist", adapter.adapter_id);
      }
    }
    adapters_.push_back(std::make_shared<const Adapter>(adapter));
    return Ok();
  }

  Status DeleteByID(const std::string& adapter_id) override {
    std::unique_lock lock(mutex_);
    std::erase_if(adapters_, [&](const auto& stored) {
      return stored->adapter_id == adapter_id;
    });
    return Ok();
  }

  Result<std::vector<Adapter>> GetAll() const override {
    // Takes no lock here, since GetByType locks the same mutex and a thread must not lock it
    // twice.
    return GetByType(AdapterType::kUnknown);
  }

  Result<Adapter> GetByID(const std::string& adapter_id) const override {
    std::shared_lock lock(mutex_);
    for (const auto& stored : adapters_) {
      // The copy is made before the lock is released.
      if (stored->adapter_id == adapter_id) return *stored;
    }
    return Fail("Adapter with id {} not exist", adapter_id);
  }

  Result<Adapter> GetByName(const std::string& adapter_name) const override {
    std::shared_lock lock(mutex_);
    for (const auto& stored : adapters_) {
      if (stored->name == adapter_name) return *stored;
    }
    return Fail("Adapter with name {} not exist", adapter_name);
  }

  Result<std::vector<Adapter>> GetByType(
      AdapterType adapter_type) const override {
    std::shared_lock lock(mutex_);
    std::vector<Adapter> result;
    for (const auto& stored : adapters_) {
      // kUnknown acts as a wildcard, so readers stored with that type cannot be asked for
      // separately.
      if (adapter_type == AdapterType::kUnknown ||
          stored->type == adapter_type) {
        result.push_back(*stored);
      }
    }
    return result;
  }

 private:
  mutable std::shared_mutex mutex_;
  // Insertion order. Stored adapters are never changed.
  std::vector<std::shared_ptr<const Adapter>> adapters_;
};

}  // namespace

std::shared_ptr<AdapterRepository> NewAdapterRepository() {
  return std::make_shared<AdapterRepo>();
}

}  // namespace ostrel::service
