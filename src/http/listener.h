// Accepts connections and starts an HTTP session on each, as long as the
// server holds fewer connections than its cap.
#ifndef OSTREL_HTTP_LISTENER_H_
#define OSTREL_HTTP_LISTENER_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "base/result.h"
#include "http/http_session.h"

namespace ostrel::http {

class ServerCore;

class Listener : public std::enable_shared_from_this<Listener> {
 public:
  explicit Listener(ServerCore& core);

  // Opens, binds and listens; the error names the reason.
  Status Listen(const boost::asio::ip::tcp::endpoint& endpoint);
  uint16_t Port() const;
  void Run();
  // Stops accepting; safe from any thread.
  void Close();

 private:
  void DoAccept();
  void OnAccept(boost::system::error_code ec, LoopSocket socket);

  ServerCore& core_;
  // On the listener's loop, as are its handlers.
  boost::asio::ip::tcp::acceptor acceptor_;
  // Pauses accepting after a failure such as running out of descriptors.
  boost::asio::steady_timer retry_;
};

}  // namespace ostrel::http

#endif  // OSTREL_HTTP_LISTENER_H_
