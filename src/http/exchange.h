// What a context works on: the parsed request, the answer being built, and
// the hooks of the connection it came on. Only the server's own files and
// the context see it, so handlers stay free of the HTTP library.
#ifndef OSTREL_HTTP_EXCHANGE_H_
#define OSTREL_HTTP_EXCHANGE_H_

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "base/ws_conn.h"
#include "http/context.h"

namespace ostrel::http {

using BeastRequest =
    boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse =
    boost::beast::http::response<boost::beast::http::string_body>;

struct Exchange {
  BeastRequest& request;
  BeastResponse& response;
  // The peer's IP address as text.
  std::string remote_ip;
  // The port of the server that took the request, and whether it listens
  // on a loopback address; 0 and false where no server is involved.
  uint16_t server_port = 0;
  bool server_on_loopback = false;
  // Takes the connection over as a WebSocket (see Context). Absent where the
  // request did not come on a connection, as in tests of the router alone.
  std::function<Result<std::shared_ptr<WsConn>>()> upgrade;
  // Runs a task on a thread of its own that the server waits for.
  std::function<void(std::function<void()>)> start_task;
  // Set once the connection belongs to a WebSocket: no HTTP answer follows.
  bool taken_over = false;
  // The body of a streamed answer, set by Context::Stream; the response's
  // own body is then not sent.
  StreamProducer stream = {};
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_EXCHANGE_H_
