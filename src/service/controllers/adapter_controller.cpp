/*
 * Builds the HTTP handlers that read one adapter by its path id or a list filtered by type. Each
 * handler captures its own shared_ptr to the service, so it stays usable after the controller is
 * destroyed. A failed service result is answered as an error in the request's language, and a good
 * one is sent as JSON.
 */
#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"

namespace ostrel::service {
namespace {

class AdapterControllerImpl final : public AdapterController {
 public:
  explicit AdapterControllerImpl(std::shared_ptr<AdapterService> service)
      : service_(std::move(service)) {}

  http::Handler GetAdapter() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto adapter = service->GetAdapter(c.Param("adapter_id"));
      // Leaving here is what makes the dereference below valid, as adapter holds no value after a
      // failure.
      if (!adapter) return RespondWithError(adapter.error(), locale, c);
      RespondWithJson(adapter->ToJson(), c);
    };
  }

  http::Handler GetAdapterList() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto adapters = service->GetAdapterList(c.Query("type"));
      if (!adapters) return RespondWithError(adapters.error(), locale, c);
      RespondWithJson(ToJson(*adapters), c);
    };
  }

 private:
  const std::shared_ptr<AdapterService> service_;
};

}  // namespace

std::unique_ptr<AdapterController> NewAdapterController(
    std::shared_ptr<AdapterService> service) {
  return std::make_unique<AdapterControllerImpl>(std::move(service));
}

}  // namespace ostrel::service
