// The readers as the API lists them.
#ifndef OSTREL_SERVICE_SERVICES_ADAPTER_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_ADAPTER_SERVICE_H_

#include <memory>
#include <string>

#include "service/models/adapter.h"
#include "service/repositories/adapter_repository.h"
#include "service/services/service_result.h"

namespace ostrel::service {

class AdapterService {
 public:
  virtual ~AdapterService() = default;

  // Not found "E_ADAPTER_NOT_FOUND" when no adapter has that ID.
  virtual ServiceResult<AdapterResource> GetAdapter(
      const std::string& adapter_id) = 0;
  // Every adapter (empty filter) or those of the type "nfc", "barcode" or
  // "bluetooth"; any other type is wrong format "E_NOT_VALID_ADAPTER_TYPE".
  virtual ServiceResult<AdapterListResource> GetAdapterList(
      const std::string& type_filter) = 0;
};

std::shared_ptr<AdapterService> NewAdapterService(
    std::shared_ptr<AdapterRepository> adapter_repo);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_ADAPTER_SERVICE_H_
