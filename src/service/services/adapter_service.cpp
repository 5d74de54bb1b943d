/*
 * Answers adapter queries straight from the repository, with nothing cached here. A repository
 * error becomes a service error with a kind and code chosen per call, and keeps its message. A
 * single adapter is returned as its full resource, a list as short ones in the order the
 * repository gave.
 */
#include "service/services/adapter_service.h"

#include <utility>
#include <vector>

#include "service/models/enums.h"

namespace ostrel::service {
namespace {

class AdapterServiceImpl final : public AdapterService {
 public:
  explicit AdapterServiceImpl(std::shared_ptr<AdapterRepository> adapter_repo)
      : adapter_repo_(std::move(adapter_repo)) {}

  ServiceResult<AdapterResource> GetAdapter(
      const std::string& adapter_id) override {
    auto adapter = adapter_repo_->GetByID(adapter_id);
    if (!adapter) {
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    return adapter->ToResource();
  }

  ServiceResult<AdapterListResource> GetAdapterList(
      const std::string& type_filter) override {
    // Both branches below overwrite this empty list, so one check after them handles a failed load
    // from either.
    Result<std::vector<Adapter>> adapters = std::vector<Adapter>{};
    if (type_filter.empty()) {
      adapters = adapter_repo_->GetAll();
    } else {
      // The type is parsed before the repository is asked, so an unknown type is an error and not
      // an empty list.
      auto type = StringToAdapterType(type_filter);
      if (!type) {
        return ServiceFail(ErrorKind::kWrongFormat, kErrNotValidAdapterType,
                           "Type '" + type_filter + "' not exist");
      }
      adapters = adapter_repo_->GetByType(*type);
    }
    if (!adapters) {
      return ServiceFail(ErrorKind::kInternal, kErrAdapterLoadFailed,
                         adapters.error().message());
    }
    AdapterListResource list;
    list.reserve(adapters->size());
    for (const Adapter& adapter : *adapters) {
      list.push_back(adapter.ToShortResource());
    }
    return list;
  }

 private:
  const std::shared_ptr<AdapterRepository> adapter_repo_;
};

}  // namespace

std::shared_ptr<AdapterService> NewAdapterService(
    std::shared_ptr<AdapterRepository> adapter_repo) {
  return std::make_shared<AdapterServiceImpl>(std::move(adapter_repo));
}

}  // namespace ostrel::service
