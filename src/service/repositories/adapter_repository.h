// The store of the readers attached, in insertion order.
#ifndef OSTREL_SERVICE_REPOSITORIES_ADAPTER_REPOSITORY_H_
#define OSTREL_SERVICE_REPOSITORIES_ADAPTER_REPOSITORY_H_

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "service/models/adapter.h"

namespace ostrel::service {

// Every operation is atomic; results are the caller's own copies.
class AdapterRepository {
 public:
  virtual ~AdapterRepository() = default;

  // Rejects an adapter whose name or ID is stored already (per stored
  // adapter, the name is tested first), else appends it.
  virtual Status Add(const Adapter& adapter) = 0;
  // Removes every adapter with that ID; nothing to remove is no error.
  virtual Status DeleteByID(const std::string& adapter_id) = 0;
  virtual Result<std::vector<Adapter>> GetAll() const = 0;
  virtual Result<Adapter> GetByID(const std::string& adapter_id) const = 0;
  virtual Result<Adapter> GetByName(const std::string& adapter_name) const = 0;
  // The adapters of that type; type 0 gives every adapter.
  virtual Result<std::vector<Adapter>> GetByType(
      AdapterType adapter_type) const = 0;
};

std::shared_ptr<AdapterRepository> NewAdapterRepository();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_ADAPTER_REPOSITORY_H_
