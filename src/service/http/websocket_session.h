// A console's WebSocket connection, as the publisher uses it: whole text
// messages out, messages in, close. Its traffic runs on a thread of its own,
// so the callers that wait on it never hold the server's network threads.
#ifndef OSTREL_SERVICE_HTTP_WEBSOCKET_SESSION_H_
#define OSTREL_SERVICE_HTTP_WEBSOCKET_SESSION_H_

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/result.h"
#include "service/http/exchange.h"
#include "service/services/ws_conn.h"

namespace ostrel::service::http {

class WebSocketSession final : public WsConn {
 public:
  struct Limits {
    size_t max_message_bytes;
    std::chrono::milliseconds write_timeout;
  };

  // Takes `socket` over and answers the upgrade `request` on it. When the
  // handshake fails the client has been answered with an HTTP error and the
  // connection is closed.
  static Result<std::shared_ptr<WebSocketSession>> Accept(
      boost::asio::ip::tcp::socket socket, const BeastRequest& request,
      Limits limits);

  ~WebSocketSession() override;

  Status WriteText(std::string_view message) override;
  Result<std::string> ReadMessage() override;
  void Close() override;

 private:
  explicit WebSocketSession(Limits limits);

  const Limits limits_;
  boost::asio::io_context ioc_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type>
      work_;
  // Read only by the connection's thread.
  boost::beast::flat_buffer read_buffer_;
  std::atomic<bool> closed_{false};
  // One message is written at a time.
  std::mutex write_mutex_;
  std::thread thread_;
};

}  // namespace ostrel::service::http

#endif  // OSTREL_SERVICE_HTTP_WEBSOCKET_SESSION_H_
