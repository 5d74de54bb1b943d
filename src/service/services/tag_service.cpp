/*
 * Answers requests for one tag or for a reader's tags. Both operations look the adapter up first,
 * so an unknown adapter is reported before anything about tags, and only then read the tag
 * repository. A single tag is given as its full resource, a list as short ones. Repository errors
 * are turned into a ServiceError whose kind depends on the lookup that failed, with the
 * repository's message as its info.
 */
#include "service/services/tag_service.h"

#include <utility>

#include "service/models/enums.h"

namespace ostrel::service {
namespace {

class TagServiceImpl final : public TagService {
 public:
  TagServiceImpl(std::shared_ptr<TagRepository> tag_repo,
                 std::shared_ptr<AdapterRepository> adapter_repo)
      : tag_repo_(std::move(tag_repo)),
        adapter_repo_(std::move(adapter_repo)) {}

  ServiceResult<TagResource> GetTag(const std::string& tag_id,
                                    const std::string& adapter_id) override {
    if (auto adapter = adapter_repo_->GetByID(adapter_id); !adapter) {
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    auto tag = tag_repo_->GetByID(tag_id);
    if (!tag) {
      return ServiceFail(ErrorKind::kNotFound, kErrTagNotFound,
                         tag.error().message());
    }
    // Tags are looked up by their ID alone, so the owner is compared here. A tag of another
    // adapter gets the same error key as a missing one; only the info text differs.
    if (tag->adapter_id != adapter_id) {
      return ServiceFail(
          ErrorKind::kNotFound, kErrTagNotFound,
          "Adapter with ID " + adapter_id + " do not have such job tag");
    }
    return tag->ToResource();
  }

  ServiceResult<TagListResource> GetTagList(
      const std::string& adapter_id_filter,
      const std::string& tag_type_filter) override {
    if (auto adapter = adapter_repo_->GetByID(adapter_id_filter); !adapter) {
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    // An empty filter skips the parse and passes kUnknown to the repository. A text that does not
    // parse is refused, so a mistyped type does not turn into an unfiltered list.
    TagType type = TagType::kUnknown;
    if (!tag_type_filter.empty()) {
      auto parsed = StringToTagType(tag_type_filter);
      if (!parsed) {
        return ServiceFail(ErrorKind::kWrongFormat, kErrNotValidTagType,
                           "Tag type '" + tag_type_filter + "' not exist");
      }
      type = *parsed;
    }
    auto tags = tag_repo_->GetByFilters(adapter_id_filter, type);
    // The adapter is known to exist at this point, so a failure to load its tags is answered as
    // internal and not as not found.
    if (!tags) {
      return ServiceFail(ErrorKind::kInternal, kErrTagLoadFailed,
                         tags.error().message());
    }
    TagListResource list;
    list.reserve(tags->size());
    for (const Tag& tag : *tags) list.push_back(tag.ToShortResource());
    return list;
  }

 private:
  const std::shared_ptr<TagRepository> tag_repo_;
  const std::shared_ptr<AdapterRepository> adapter_repo_;
};

}  // namespace

std::shared_ptr<TagService> NewTagService(
    std::shared_ptr<TagRepository> tag_repo,
    std::shared_ptr<AdapterRepository> adapter_repo) {
  return std::make_shared<TagServiceImpl>(std::move(tag_repo),
                                          std::move(adapter_repo));
}

}  // namespace ostrel::service
