#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"

namespace ostrel::service {
namespace {

class TagControllerImpl final : public TagController {
 public:
  explicit TagControllerImpl(std::shared_ptr<TagService> service)
      : service_(std::move(service)) {}

  http::Handler GetTag() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto tag = service->GetTag(c.Param("tag_id"), c.Param("adapter_id"));
      if (!tag) return RespondWithError(tag.error(), locale, c);
      RespondWithJson(tag->ToJson(), c);
    };
  }

  http::Handler GetTagList() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto tags = service->GetTagList(c.Param("adapter_id"), c.Query("type"));
      if (!tags) return RespondWithError(tags.error(), locale, c);
      RespondWithJson(ToJson(*tags), c);
    };
  }

 private:
  const std::shared_ptr<TagService> service_;
};

}  // namespace

std::unique_ptr<TagController> NewTagController(
    std::shared_ptr<TagService> service) {
  return std::make_unique<TagControllerImpl>(std::move(service));
}

}  // namespace ostrel::service
