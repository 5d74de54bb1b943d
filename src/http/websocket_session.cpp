#include "http/websocket_session.h"

#include <fmt/format.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <future>

namespace ostrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

// The socket's executor is its connection's loop, which one network thread
// runs: the session's handlers, which take it by default, run one at a time.
struct WebSocketSession::Io {
  explicit Io(tcp::socket socket)
      : loop(socket.get_executor()), ws(std::move(socket)), write_timer(loop) {}

  asio::any_io_executor loop;
  websocket::stream<tcp::socket> ws;
  asio::steady_timer write_timer;
};

struct WebSocketSession::PendingRead {
  std::promise<beast::error_code> done;
  // Set before `done`.
  std::string message;
};

WebSocketSession::WebSocketSession(Limits limits,
                                   std::shared_ptr<ConnectionLimit::Slot> slot)
    : limits_(limits), slot_(std::move(slot)) {}

WebSocketSession::~WebSocketSession() = default;

Result<std::shared_ptr<WebSocketSession>> WebSocketSession::Accept(
    tcp::socket socket, const BeastRequest& request, Limits limits,
    std::shared_ptr<ConnectionLimit::Slot> slot) {
  std::shared_ptr<WebSocketSession> session(
      new WebSocketSession(limits, std::move(slot)));
  session->io_ = std::make_unique<Io>(std::move(socket));
  websocket::stream<tcp::socket>& ws = session->io_->ws;
  ws.read_message_max(limits.max_message_bytes);
  // A peer that does not answer our close frame is cut off after a while;
  // open connections themselves have no time limit.
  websocket::stream_base::timeout timeout{};
  timeout.handshake_timeout = std::chrono::seconds(5);
  timeout.idle_timeout = websocket::stream_base::none();
  timeout.keep_alive_pings = false;
  ws.set_option(timeout);
  // The handshake answer is small, so this thread does not wait on the
  // client here. A bad upgrade is answered with an HTTP error by the
  // handshake itself.
  beast::error_code ec;
  ws.accept(request, ec);
  if (ec) {
    beast::error_code ignored;
    ws.next_layer().close(ignored);
    return Fail("websocket: {}", ec.message());
  }
  return session;
}

Status WebSocketSession::WriteText(std::string_view message) {
  size_t waiting = 0;
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) {
      if (close_reason_.empty()) {
        return Fail("websocket: the connection is closed");
      }
      return Fail("websocket: {}", close_reason_);
    }
    waiting = queue_.size();
    const bool full =
        waiting > 0 && (waiting >= limits_.queue_messages ||
                        queued_bytes_ + message.size() > limits_.queue_bytes);
    if (!full) {
      queue_.emplace_back(message);
      queued_bytes_ += message.size();
      if (writing_active_) return Ok();
      writing_active_ = true;
      asio::post(io_->loop, [self = shared_from_this()] { self->WriteNext(); });
      return Ok();
    }
  }
  const std::string reason = fmt::format(
      "the client fell behind by {} messages and was closed", waiting);
  CloseFor(reason);
  return Fail("websocket: {}", reason);
}

void WebSocketSession::WriteNext() {
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_ || queue_.empty()) {
      writing_active_ = false;
      return;
    }
    writing_ = std::move(queue_.front());
    queue_.pop_front();
    queued_bytes_ -= writing_.size();
  }
  const uint64_t number = ++write_number_;
  io_->write_timer.expires_after(limits_.write_timeout);
  io_->write_timer.async_wait(
      [self = shared_from_this(), number](beast::error_code ec) {
        // A later write has its own time limit.
        if (ec || number != self->write_number_) return;
        self->CloseFor(fmt::format("the client took no message for {} ms",
                                   self->limits_.write_timeout.count()));
      });
  io_->ws.text(true);
  io_->ws.async_write(
      asio::buffer(writing_),
      [self = shared_from_this()](beast::error_code ec, size_t) {
        self->OnWritten(ec);
      });
}

void WebSocketSession::OnWritten(beast::error_code ec) {
  ++write_number_;
  io_->write_timer.cancel();
  if (ec) Close();
  WriteNext();
}

Result<std::string> WebSocketSession::ReadMessage() {
  auto read = std::make_shared<PendingRead>();
  std::future<beast::error_code> finished = read->done.get_future();
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) {
      return Fail("websocket: {}",
                  beast::error_code(asio::error::not_connected).message());
    }
    if (pending_read_ != nullptr) {
      return Fail("websocket: another read is waiting");
    }
    pending_read_ = read;
    asio::post(io_->loop,
               [self = shared_from_this(), read] { self->StartRead(read); });
  }
  const beast::error_code ec = finished.get();
  if (ec) return Fail("websocket: {}", ec.message());
  return std::move(read->message);
}

void WebSocketSession::StartRead(const std::shared_ptr<PendingRead>& read) {
  {
    std::lock_guard lock(queue_mutex_);
    if (pending_read_ != read) return;
  }
  io_->ws.async_read(read_buffer_, [self = shared_from_this(), read](
                                       beast::error_code ec, size_t) {
    std::string message;
    if (!ec) message = beast::buffers_to_string(self->read_buffer_.data());
    self->read_buffer_.consume(self->read_buffer_.size());
    self->FinishRead(read, ec, std::move(message));
  });
}

void WebSocketSession::FinishRead(const std::shared_ptr<PendingRead>& read,
                                  beast::error_code ec, std::string message) {
  {
    std::lock_guard lock(queue_mutex_);
    // A close answered it already.
    if (pending_read_ != read) return;
    pending_read_.reset();
  }
  read->message = std::move(message);
  read->done.set_value(ec);
}

void WebSocketSession::Close() { CloseFor({}); }

void WebSocketSession::CloseFor(std::string reason) {
  std::shared_ptr<PendingRead> read;
  {
    std::lock_guard lock(queue_mutex_);
    if (closed_) return;
    closed_ = true;
    close_reason_ = std::move(reason);
    queue_.clear();
    queued_bytes_ = 0;
    read = std::move(pending_read_);
    // The socket is closed on the loop, which cancels what is pending on
    // it.
    asio::post(io_->loop, [self = shared_from_this()] {
      beast::error_code ec;
      self->io_->ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
      self->io_->ws.next_layer().close(ec);
      self->io_->write_timer.cancel();
    });
  }
  // The reader need not wait for the loop.
  if (read) read->done.set_value(asio::error::operation_aborted);
}

void WebSocketSession::Abandon() {
  std::shared_ptr<PendingRead> read;
  std::unique_ptr<Io> io;
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    writing_active_ = false;
    read = std::move(pending_read_);
    io = std::move(io_);
  }
  if (read) read->done.set_value(asio::error::operation_aborted);
  // `io` closes the socket as it goes; what was pending on it stays with the
  // loop, which destroys it unrun.
}

}  // namespace ostrel::http
