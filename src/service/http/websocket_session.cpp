#include "service/http/websocket_session.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <future>

namespace ostrel::service::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

WebSocketSession::WebSocketSession(Limits limits)
    : limits_(limits), ws_(ioc_), work_(asio::make_work_guard(ioc_)) {}

Result<std::shared_ptr<WebSocketSession>> WebSocketSession::Accept(
    tcp::socket socket, const BeastRequest& request, Limits limits) {
  std::shared_ptr<WebSocketSession> session(new WebSocketSession(limits));
  beast::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  const auto handle = socket.release(ec);
  if (ec) return Fail("websocket: {}", ec.message());
  session->ws_.next_layer().assign(local.protocol(), handle, ec);
  if (ec) {
    ::close(handle);
    return Fail("websocket: {}", ec.message());
  }
  session->ws_.read_message_max(limits.max_message_bytes);
  // A peer that does not answer our close frame is cut off after a while;
  // open connections themselves have no time limit.
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(5);
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  session->ws_.set_option(timeout);
  // The handshake answer is small, so this thread does not wait on the
  // client here. A bad upgrade is answered with an HTTP error by the
  // handshake itself.
  session->ws_.accept(request, ec);
  if (ec) {
    session->ws_.next_layer().close(ec);
    return Fail("websocket: {}", ec.message());
  }
  session->thread_ = std::thread([raw = session.get()] { raw->ioc_.run(); });
  return session;
}

WebSocketSession::~WebSocketSession() {
  Close();
  work_.reset();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();
    } else {
      thread_.join();
    }
  }
}

Status WebSocketSession::WriteText(std::string_view message) {
  std::lock_guard lock(write_mutex_);
  if (closed_) return Fail("websocket: the connection is closed");
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto finished = done->get_future();
  auto text = std::make_shared<std::string>(message);
  asio::post(ioc_, [this, done, text] {
    if (closed_) {
      done->set_value(asio::error::not_connected);
      return;
    }
    ws_.text(true);
    ws_.async_write(
        asio::buffer(*text),
        [done, text](beast::error_code ec, size_t) { done->set_value(ec); });
  });
  if (finished.wait_for(limits_.write_timeout) == std::future_status::timeout) {
    Close();
    finished.wait();
    return Fail("websocket: the client took no message for {} ms",
                limits_.write_timeout.count());
  }
  const beast::error_code ec = finished.get();
  if (ec) return Fail("websocket: {}", ec.message());
  return Ok();
}

Result<std::string> WebSocketSession::ReadMessage() {
  auto done = std::make_shared<std::promise<beast::error_code>>();
  auto finished = done->get_future();
  auto message = std::make_shared<std::string>();
  asio::post(ioc_, [this, done, message] {
    if (closed_) {
      done->set_value(asio::error::not_connected);
      return;
    }
    ws_.async_read(read_buffer_,
                   [this, done, message](beast::error_code ec, size_t) {
                     if (!ec) {
                       *message = beast::buffers_to_string(read_buffer_.data());
                     }
                     read_buffer_.consume(read_buffer_.size());
                     done->set_value(ec);
                   });
  });
  const beast::error_code ec = finished.get();
  if (ec) return Fail("websocket: {}", ec.message());
  return std::move(*message);
}

void WebSocketSession::Close() {
  if (closed_.exchange(true)) return;
  // The socket is closed on the connection's thread, which cancels what is
  // pending on it; the thread runs until the session is destroyed, so this
  // always runs.
  asio::post(ioc_, [this] {
    beast::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  });
}

}  // namespace ostrel::service::http
