// A console's WebSocket connection, as the publisher uses it: whole text
// messages out, messages in, close. It stays on the I/O loop of the server
// that accepted its connection, which one thread runs, so the socket never
// changes loops (on Windows a socket belongs to one completion port for good).
// The callers never run on that loop: writing only queues, and a read waits on
// the caller's thread while the loop reads.
//
// The connection writes the queue in order, one message at a time, so a
// caller never waits on the client. A client that lets the queue overflow,
// or that takes no message for the write time limit while messages wait, is
// closed.
//
// The loop's handlers hold the session, so it lives while anything of it is
// pending there. The server abandons its sessions when it stops (Abandon),
// since the publisher may hold one beyond the loop's end.
#ifndef OSTREL_HTTP_WEBSOCKET_SESSION_H_
#define OSTREL_HTTP_WEBSOCKET_SESSION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/ws_conn.h"
#include "http/connection_limit.h"
#include "http/exchange.h"

namespace ostrel::http {

class WebSocketSession final
    : public WsConn,
      public std::enable_shared_from_this<WebSocketSession> {
 public:
  struct Limits {
    // A client message over this size closes the connection.
    size_t max_message_bytes;
    // A message being written that the client has not taken within this
    // time closes the connection.
    std::chrono::milliseconds write_timeout;
    // Messages, and bytes, that may wait beside the one being written; one
    // more closes the connection. A message larger than `queue_bytes` is
    // taken when nothing else waits.
    size_t queue_messages;
    size_t queue_bytes;
  };

  // Takes `socket` over and answers the upgrade `request` on it; the
  // connection goes on on the socket's own I/O loop. When the handshake
  // fails the client has been answered with an HTTP error and the
  // connection is closed. `slot` is held until the session ends.
  static Result<std::shared_ptr<WebSocketSession>> Accept(
      boost::asio::ip::tcp::socket socket, const BeastRequest& request,
      Limits limits, std::shared_ptr<ConnectionLimit::Slot> slot = nullptr);

  ~WebSocketSession() override;

  // Queues `message` and returns at once; any thread may call it. Fails
  // when the connection is closed (naming why when it was closed for a
  // slow client), and when the queue is full, which closes it.
  Status WriteText(std::string_view message) override;
  Result<std::string> ReadMessage() override;
  void Close() override;

  // Closes the connection at once and lets go of everything that belongs
  // to the I/O loop, which is about to be destroyed; the session answers
  // as a closed one from then on. Only once no thread runs the loop any
  // more.
  void Abandon();

 private:
  // The stream, its loop and its timer: what belongs to the I/O loop.
  struct Io;
  // A ReadMessage waiting for the loop's answer.
  struct PendingRead;

  explicit WebSocketSession(Limits limits,
                            std::shared_ptr<ConnectionLimit::Slot> slot);

  // On the loop: writes the next queued message, if any.
  void WriteNext();
  void OnWritten(boost::beast::error_code ec);
  // On the loop: reads the next message for `read`, unless a close has
  // answered it already.
  void StartRead(const std::shared_ptr<PendingRead>& read);
  void FinishRead(const std::shared_ptr<PendingRead>& read,
                  boost::beast::error_code ec, std::string message);
  // Closes the connection for `reason`, which later writes report.
  void CloseFor(std::string reason);

  const Limits limits_;
  const std::shared_ptr<ConnectionLimit::Slot> slot_;
  // Set by Accept; used only on the loop, and dropped by Abandon.
  std::unique_ptr<Io> io_;
  // Used only on the loop.
  boost::beast::flat_buffer read_buffer_;
  std::string writing_;
  uint64_t write_number_ = 0;

  // Guards what follows, and the hand-over of work to the loop.
  std::mutex queue_mutex_;
  bool closed_ = false;
  std::deque<std::string> queue_;
  size_t queued_bytes_ = 0;
  // A message is being written, or the write of the next one is on its way
  // to the loop.
  bool writing_active_ = false;
  std::shared_ptr<PendingRead> pending_read_;
  // Why the connection was closed, when it was closed for the client's
  // slowness.
  std::string close_reason_;
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_WEBSOCKET_SESSION_H_
