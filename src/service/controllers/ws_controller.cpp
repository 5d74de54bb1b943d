/*
 * Upgrades a request to a WebSocket, registers the connection with the service and hands its
 * reading to a task.
 */
#include "service/controllers/controllers.h"
#include "service/models/debug.h"

namespace ostrel::service {
namespace {

class WsControllerImpl final : public WsController {
 public:
  explicit WsControllerImpl(std::shared_ptr<WsService> service)
      : service_(std::move(service)) {}

  http::Handler WsHandler() override {
    return [service = service_](http::Context& c) {
      // Any origin is accepted here: the middlewares have checked it.
      auto conn = c.UpgradeWebSocket();
      if (!conn) {
        DebugPrint("Socket connection upgrade error: {}",
                   conn.error().message());
        return;
      }
      // The connection is registered before its reading starts, and before the next line moves the
      // pointer out of `conn`. The task keeps its own references to the service and the
      // connection, so both outlive this handler.
      service->NewConn(*conn);
      c.StartTask([service, conn = std::move(*conn)] { service->Read(conn); });
    };
  }

 private:
  const std::shared_ptr<WsService> service_;
};

}  // namespace

std::unique_ptr<WsController> NewWsController(
    std::shared_ptr<WsService> service) {
  return std::make_unique<WsControllerImpl>(std::move(service));
}

}  // namespace ostrel::service
