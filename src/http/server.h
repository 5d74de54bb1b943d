// The HTTP server of the API: listens on one address and serves a router on
// a fixed pool of network threads, each with an I/O loop of its own; each
// connection stays on one loop, and the loops take the accepted connections
// in turn. Handlers that may wait run on a small worker pool instead, so the
// network threads keep serving. A WebSocket connection stays on its
// connection's loop too.
#ifndef OSTREL_HTTP_SERVER_H_
#define OSTREL_HTTP_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/debug.h"
#include "base/result.h"
#include "http/router.h"

namespace ostrel::http {

struct ServerOptions {
  // Network threads; 0 takes half the cores the process may run on (rounded
  // up), at least two.
  int io_threads = 0;
  // Threads for the handlers of routes that may wait.
  int worker_threads = 4;
  // A request body over this size is refused with 413.
  size_t max_body_bytes = 1 << 20;
  // The head of a request (line and headers) must arrive within this time
  // of the connection being ready for it; else the connection is closed.
  std::chrono::milliseconds head_timeout{30'000};
  // The body must arrive within this time of the head, and the client must
  // take the whole answer within this time of its start; else the
  // connection is closed.
  std::chrono::milliseconds body_timeout{30'000};
  std::chrono::milliseconds write_timeout{30'000};
  // A streamed answer must be written whole within this time of its start,
  // each of its pieces within `write_timeout`; else the connection is closed
  // with the body cut short.
  std::chrono::milliseconds stream_timeout{600'000};
  // Connections open at once, WebSockets included. Further clients wait to
  // be accepted until one ends. The server takes fewer when the process may
  // not hold enough descriptors for them (see ConnectionCap).
  size_t max_connections = 256;
  // A WebSocket message from a client over this size closes the connection.
  size_t max_ws_message_bytes = 64 << 10;
  // Messages wait in a queue of each WebSocket connection, which writes them
  // in order, one at a time. A client that lets more than this many
  // messages, or bytes, pile up is closed.
  size_t ws_queue_messages = 1024;
  size_t ws_queue_bytes = 16 << 20;
  // A WebSocket client that takes no message within this time while
  // messages wait for it is closed.
  std::chrono::milliseconds ws_write_timeout{10'000};
  // Where the server writes its debug lines (accept errors); none: nowhere.
  const DebugChannel* debug = nullptr;
};

// The connections one server may hold open: `max_connections`, lowered to a
// quarter of the descriptors left within `descriptor_limit` once 64 are set
// aside for the rest of the process, yet not below 8 (or `max_connections`
// when that is lower). Two servers at their
// cap thus leave room for everything else. A limit of 0 means none is known.
size_t ConnectionCap(size_t max_connections, size_t descriptor_limit);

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
  // The connections open now, WebSockets included, and how many may be.
  size_t OpenConnections() const;
  size_t MaxConnections() const;

  // Stops accepting, closes every connection (WebSockets included), and
  // waits for the threads and tasks of the server. Idempotent.
  void Stop();

 private:
  std::unique_ptr<ServerCore> core_;
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_SERVER_H_
