// The tags in the readers' fields as the API shows them.
#ifndef OSTREL_SERVICE_SERVICES_TAG_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_TAG_SERVICE_H_

#include <memory>
#include <string>

#include "service/models/tag.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/tag_repository.h"
#include "service/services/service_result.h"

namespace ostrel::service {

class TagService {
 public:
  virtual ~TagService() = default;

  // The adapter must exist (not found "E_ADAPTER_NOT_FOUND"), the tag must
  // exist and be on that adapter (not found "E_TAG_NOT_FOUND").
  virtual ServiceResult<TagResource> GetTag(const std::string& tag_id,
                                            const std::string& adapter_id) = 0;
  // The adapter's tags, all or of one type ("nfc", "barcode", "bluetooth";
  // another is wrong format "E_NOT_VALID_TAG_TYPE"), in store order.
  virtual ServiceResult<TagListResource> GetTagList(
      const std::string& adapter_id_filter,
      const std::string& tag_type_filter) = 0;
};

std::shared_ptr<TagService> NewTagService(
    std::shared_ptr<TagRepository> tag_repo,
    std::shared_ptr<AdapterRepository> adapter_repo);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_TAG_SERVICE_H_
