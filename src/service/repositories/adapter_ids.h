// The identities of the readers: the adapter ID that each reader name was
// given. A reader that is unplugged and plugged back in gets its ID back, and
// with it its job queue, since jobs belong to an adapter ID.
#ifndef OSTREL_SERVICE_REPOSITORIES_ADAPTER_IDS_H_
#define OSTREL_SERVICE_REPOSITORIES_ADAPTER_IDS_H_

#include <memory>
#include <string>

#include "base/result.h"

namespace ostrel::service {

// Every operation is atomic.
class AdapterIdRepository {
 public:
  virtual ~AdapterIdRepository() = default;

  // The ID kept for the reader's name; a name met for the first time gets a
  // new ID (a UUID), which is kept from then on.
  virtual Result<std::string> IdFor(const std::string& adapter_name) = 0;
};

// The IDs are kept in memory for as long as the program runs.
std::shared_ptr<AdapterIdRepository> NewAdapterIdRepository();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_ADAPTER_IDS_H_
