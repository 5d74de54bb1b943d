/*
 * Accepts TCP connections and starts an HttpSession for each. Listen opens the port and must
 * succeed before Run starts the loop, in which DoAccept and OnAccept call for each other until
 * Close. The acceptor and the retry timer share one strand, so their handlers never overlap and
 * need no lock.
 */
#include "service/http/listener.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/strand.hpp>
#include <chrono>

#include "service/http/http_session.h"
#include "service/http/server_core.h"
#include "service/models/debug.h"

namespace ostrel::service::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(ServerCore& core)
    : core_(core),
      acceptor_(asio::make_strand(core.ioc())),
      retry_(acceptor_.get_executor()) {}

Status Listener::Listen(const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before it succeeded, so `ec` keeps the first failure for the
  // message.
  if (!ec) acceptor_.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    return Fail("{}", ec.message());
  }
  return Ok();
}

uint16_t Listener::Port() const {
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor_.local_endpoint(ec);
  return ec ? 0 : local.port();
}

// Pending handlers hold shared_from_this, so the listener must already be owned by a shared_ptr.
void Listener::Run() {
  asio::dispatch(acceptor_.get_executor(),
                 [self = shared_from_this()] { self->DoAccept(); });
}

void Listener::Close() {
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ec;
    // Closing cancels a pending accept, whose handler then finds the acceptor closed and ends the
    // loop.
    self->acceptor_.close(ec);
    self->retry_.cancel();
  });
}

void Listener::DoAccept() {
  // Each connection gets a strand of its own.
  acceptor_.async_accept(asio::make_strand(core_.ioc()),
                         [self = shared_from_this()](
                             boost::system::error_code ec, tcp::socket socket) {
                           self->OnAccept(ec, std::move(socket));
                         });
}

void Listener::OnAccept(boost::system::error_code ec, tcp::socket socket) {
  if (!acceptor_.is_open()) return;
  if (ec) {
    DebugPrint("HTTP accept error: {}\n", ec.message());
    // The pause keeps a lasting error, such as having no free descriptors, from turning the loop
    // into a busy spin.
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](boost::system::error_code) {
      // The timer's error code is ignored because a cancelled wait also lands here; the open check
      // decides whether to go on.
      if (self->acceptor_.is_open()) self->DoAccept();
    });
    return;
  }
  // No reference is kept here, so the session has to keep itself alive after Run.
  std::make_shared<HttpSession>(std::move(socket), core_)->Run();
  DoAccept();
}

}  // namespace ostrel::service::http
