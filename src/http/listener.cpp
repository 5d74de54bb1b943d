/*
 * Opens a listening socket and keeps at most one accept pending on it. DoAccept starts the accept,
 * and OnAccept hands the socket to a new session and calls DoAccept again; the retry timer and a
 * freed place under the cap lead back there too. Listen has to succeed before Run, and accepting,
 * retrying and closing happen on the acceptor's executor, to which Run and Close dispatch.
 */
#include "http/listener.h"

#include <boost/asio/dispatch.hpp>
#include <chrono>

#include "http/http_session.h"
#include "http/server_core.h"
#include "platform/listen_address.h"

namespace ostrel::http {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

Listener::Listener(ServerCore& core)
    : core_(core),
      acceptor_(core.ListenerLoop()),
      retry_(acceptor_.get_executor()) {}

Status Listener::Listen(const tcp::endpoint& endpoint) {
  boost::system::error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  // Each step runs only if the ones before succeeded, so ec keeps the first failure.
  if (!ec) acceptor_.set_option(platform::ListenAddressOption(), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acceptor_.close();
    // The same words on every system (Windows's own text differs).
    if (ec == asio::error::address_in_use) {
      return Fail("Address already in use");
    }
    return Fail("{}", ec.message());
  }
  return Ok();
}

uint16_t Listener::Port() const {
  boost::system::error_code ec;
  const tcp::endpoint local = acceptor_.local_endpoint(ec);
  return ec ? 0 : local.port();
}

void Listener::Run() {
  asio::dispatch(acceptor_.get_executor(),
                 [self = shared_from_this()] { self->DoAccept(); });
}

void Listener::Close() {
  asio::dispatch(acceptor_.get_executor(), [self = shared_from_this()] {
    boost::system::error_code ec;
    self->acceptor_.close(ec);
    // The cancelled wait still calls its handler, which finds the acceptor closed and does
    // nothing.
    self->retry_.cancel();
  });
}

void Listener::DoAccept() {
  // At the cap, clients wait in the system's queue of the listening socket,
  // which costs no descriptor, until a connection ends.
  const bool room = core_.connections().HasRoom([weak = weak_from_this()] {
    // The weak pointer lets the listener go while it waits for room; the post brings the accept
    // back to its loop.
    auto self = weak.lock();
    if (!self) return;
    asio::post(self->acceptor_.get_executor(), [self] {
      if (self->acceptor_.is_open()) self->DoAccept();
    });
  });
  if (!room) return;
  // The connection stays on the loop it is accepted on.
  acceptor_.async_accept(core_.NextConnectionLoop(),
                         [self = shared_from_this()](
                             boost::system::error_code ec, LoopSocket socket) {
                           self->OnAccept(ec, std::move(socket));
                         });
}

void Listener::OnAccept(boost::system::error_code ec, LoopSocket socket) {
  if (!acceptor_.is_open()) return;
  if (ec) {
    if (const DebugChannel* debug = core_.options().debug) {
      debug->Print("HTTP accept error: {}\n", ec.message());
    }
    // Without the pause, a lasting error would make the accept fail in a tight loop.
    retry_.expires_after(std::chrono::milliseconds(100));
    retry_.async_wait([self = shared_from_this()](boost::system::error_code) {
      if (self->acceptor_.is_open()) self->DoAccept();
    });
    return;
  }
  // The slot is taken before DoAccept asks for room again, so this connection is already counted.
  std::make_shared<HttpSession>(std::move(socket), core_,
                                core_.connections().Take())
      ->Run();
  DoAccept();
}

}  // namespace ostrel::http
