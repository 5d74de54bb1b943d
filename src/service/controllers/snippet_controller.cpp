/*
 * Serves the snippet list by passing two query values and the request's locale to the service,
 * then answering with the list as JSON or with the service's error.
 */
#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"

namespace ostrel::service {
namespace {

class SnippetControllerImpl final : public SnippetController {
 public:
  explicit SnippetControllerImpl(std::shared_ptr<SnippetService> service)
      : service_(std::move(service)) {}

  http::Handler GetSnippetList() override {
    // The handler captures the service pointer rather than `this`, so it stays valid even if the
    // controller is destroyed before the router's handlers.
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto snippets = service->GetSnippetList(c.Query("category"),
                                              c.Query("usage_id"), locale);
      if (!snippets) return RespondWithError(snippets.error(), locale, c);
      RespondWithJson(ToJson(*snippets), c);
    };
  }

 private:
  const std::shared_ptr<SnippetService> service_;
};

}  // namespace

std::unique_ptr<SnippetController> NewSnippetController(
    std::shared_ptr<SnippetService> service) {
  return std::make_unique<SnippetControllerImpl>(std::move(service));
}

}  // namespace ostrel::service
