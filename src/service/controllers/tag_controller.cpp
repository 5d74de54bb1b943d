/*
 * Connects the tag routes to two collaborators: lookups go to the service, and operations on a tag
 * go to the runner. Each handler reads the locale first, since every error answer needs it, and
 * returns straight after answering an error. The handlers hold their own shared pointers, so they
 * do not depend on the controller's lifetime.
 */
#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"

namespace ostrel::service {
namespace {

class TagControllerImpl final : public TagController {
 public:
  TagControllerImpl(std::shared_ptr<TagService> service,
                    std::shared_ptr<TagRunner> runner)
      : service_(std::move(service)), runner_(std::move(runner)) {}

  http::Handler GetTag() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      // The tag id comes first here, while RunOnTag below takes the adapter id first.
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

  http::Handler RunOnTag() override {
    return [runner = runner_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto body = ParseBody(c.Body());
      // A body that is not JSON and JSON that is not a valid request end up in the same Result, so
      // one check answers both with 400.
      Result<TagRunRequest> request =
          body ? TagRunRequest::FromJson(*body) : Fail(body.error());
      if (!request) {
        return RespondWithError(400, request.error().message(),
                                kErrBindingFailed, locale, c);
      }
      // The runner may be null. This is tested after the body, so a malformed request gets 400
      // even when there is no runner.
      if (runner == nullptr) {
        return RespondWithError(404, "No reader is served", kErrTagNotFound,
                                locale, c);
      }
      auto run =
          runner->RunOnTag(c.Param("adapter_id"), c.Param("tag_id"), *request);
      if (!run) return RespondWithError(run.error(), locale, c);
      // Translation changes the result in place, so it has to come before ToJson.
      run->Translate(TranslatorFor(locale));
      RespondWithJson(run->ToJson(), c);
    };
  }

 private:
  const std::shared_ptr<TagService> service_;
  const std::shared_ptr<TagRunner> runner_;
};

}  // namespace

std::unique_ptr<TagController> NewTagController(
    std::shared_ptr<TagService> service, std::shared_ptr<TagRunner> runner) {
  return std::make_unique<TagControllerImpl>(std::move(service),
                                             std::move(runner));
}

}  // namespace ostrel::service
