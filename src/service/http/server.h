// The HTTP server of the API: listens on one address and serves a router on
// a fixed pool of network threads. Handlers that may wait run on a small
// worker pool instead, so the network threads keep serving; a WebSocket
// connection gets a thread of its own for its traffic.
#ifndef OSTREL_SERVICE_HTTP_SERVER_H_
#define OSTREL_SERVICE_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "service/http/router.h"

namespace ostrel::service::http {

struct ServerOptions {
  // Network threads; 0 takes the number of cores, at least two.
  int io_threads = 0;
  // Threads for the handlers of routes that may wait.
  int worker_threads = 4;
  // A request body over this size is refused with 413.
  size_t max_body_bytes = 1 << 20;
  // The head of a request (line and headers) must arrive within this time
  // of the connection being ready for it; else the connection is closed.
  std::chrono::milliseconds head_timeout{30'000};
  // A WebSocket message from a client over this size closes the connection.
  size_t max_ws_message_bytes = 64 << 10;
  // A WebSocket message that the client has not taken within this time
  // closes the connection, so a stalled client cannot hold the publisher.
  std::chrono::milliseconds ws_write_timeout{10'000};
};

class ServerCore;

class Server {
 public:
  explicit Server(std::shared_ptr<const Router> router,
                  ServerOptions options = {});
  // Stops the server.
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Listens on `host` ("127.0.0.1", "::", "localhost", "0.0.0.0"...) and
  // `port` (0: a free port) and starts serving. Fails with
  // "listen tcp <host>:<port>: <reason>" when the address cannot be used.
  // Called once.
  Status Start(std::string_view host, uint16_t port);
  // The port listened on; 0 before Start.
  uint16_t Port() const;

  // Stops accepting, closes every connection (WebSockets included), and
  // waits for the threads and tasks of the server. Idempotent.
  void Stop();

 private:
  std::unique_ptr<ServerCore> core_;
};

}  // namespace ostrel::service::http

#endif  // OSTREL_SERVICE_HTTP_SERVER_H_
