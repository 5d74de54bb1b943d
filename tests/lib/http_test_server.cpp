/*
 * Serves canned HTTP answers from one background thread. The constructor binds and listens before
 * it starts that thread, so the port is known and clients can connect as soon as it returns. Serve
 * polls for a connection and hands it to HandleConnection, which reads one request, records it,
 * asks the handler and writes the answer. Waiting is done by polling so that the loops notice
 * stop_, which the destructor sets before it joins. The handler runs on the server thread, so
 * whatever it captures is shared with the test's thread.
 */
#include "tests/lib/http_test_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cstdlib>
#include <string_view>

#include "base/text.h"

namespace ostrel::testing {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Also bounds how late a waiting loop notices stop_.
constexpr auto kPoll = std::chrono::milliseconds(20);

const char* Reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Reads what has arrived, waiting at most one poll period; false when the
// peer has closed or failed.
bool ReadSome(tcp::socket& socket, std::string& data) {
  char buffer[4096];
  boost::system::error_code ec;
  const size_t n = socket.read_some(asio::buffer(buffer), ec);
  // No data yet counts as success, so the caller goes round its loop and looks at stop_ again.
  if (ec == asio::error::would_block || ec == asio::error::try_again) {
    std::this_thread::sleep_for(kPoll);
    return true;
  }
  if (ec || n == 0) return false;
  data.append(buffer, n);
  return true;
}

}  // namespace

// Keeps the Asio types out of the header. The acceptor is built from ioc, so ioc must be declared
// first; it is then also destroyed last.
struct HttpTestServer::Net {
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
};

HttpTestServer::HttpTestServer(Handler handler)
    : handler_(std::move(handler)), net_(std::make_unique<Net>()) {
  // Port 0 lets the system pick a free port, which is read back once the acceptor is bound.
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  net_->acceptor.open(endpoint.protocol());
  net_->acceptor.bind(endpoint);
  net_->acceptor.listen(8);
  // A blocking accept would never look at stop_, and the destructor would hang in join.
  net_->acceptor.non_blocking(true);
  port_ = net_->acceptor.local_endpoint().port();
  thread_ = std::thread([this] { Serve(); });
}

HttpTestServer::~HttpTestServer() {
  stop_ = true;
  thread_.join();
}

std::string HttpTestServer::Url(const std::string& path,
                                const std::string& host) const {
  return "http://" + host + ":" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpTestServer::Requests() const {
  // The server thread may be adding a request, so the caller gets a copy made under the lock.
  std::lock_guard lock(mutex_);
  return requests_;
}

uint16_t HttpTestServer::ClosedPort() {
  asio::io_context ioc;
  // The acceptor closes on return, which frees the port that the system has just picked.
  tcp::acceptor acceptor(ioc,
                         tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return acceptor.local_endpoint().port();
}

void HttpTestServer::Serve() {
  while (!stop_) {
    boost::system::error_code ec;
    tcp::socket socket(net_->ioc);
    net_->acceptor.accept(socket, ec);
    if (ec) {
      std::this_thread::sleep_for(kPoll);
      continue;
    }
    // The accepted socket needs its own non-blocking mode; otherwise a silent client would hold
    // the thread inside read_some.
    socket.non_blocking(true, ec);
    HandleConnection(&socket);
    socket.close(ec);
  }
}

void HttpTestServer::HandleConnection(void* raw_socket) {
  // The header declares a void pointer because it does not name Asio types; the caller must pass a
  // tcp::socket.
  tcp::socket& socket = *static_cast<tcp::socket*>(raw_socket);
  std::string data;
  size_t header_end = std::string::npos;
  size_t content_length = 0;
  HttpRequest request;
  // Reads until the headers and the announced body have arrived.
  while (!stop_) {
    // The 4 is the length of the blank-line mark. With header_end at 50 and a body of 10 bytes, 64
    // bytes must have arrived.
    if (header_end != std::string::npos &&
        data.size() >= header_end + 4 + content_length) {
      break;
    }
    // A client that closes before its request is complete is neither recorded nor answered.
    if (!ReadSome(socket, data)) return;
    // The search covers all data so far, so a mark split across two reads is still found.
    if (header_end == std::string::npos &&
        (header_end = data.find("\r\n\r\n")) != std::string::npos) {
      std::string_view head(data.data(), header_end);
      size_t line_end = head.find("\r\n");
      std::string_view first = head.substr(0, line_end);
      size_t sp1 = first.find(' ');
      // For "POST /x HTTP/1.1" the spaces are at 4 and 7, so the target is the 2 characters from
      // position 5.
      size_t sp2 = first.find(' ', sp1 + 1);
      request.method = std::string(first.substr(0, sp1));
      request.target = std::string(first.substr(sp1 + 1, sp2 - sp1 - 1));
      while (line_end != std::string_view::npos) {
        size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        // On the last line line_end is npos; substr then stops at the end of head, and the loop
        // ends after this round.
        std::string_view line = head.substr(start, line_end - start);
        size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        request.headers[AsciiLower(line.substr(0, colon))] =
            Trim(line.substr(colon + 1));
      }
      if (auto it = request.headers.find("content-length");
          it != request.headers.end()) {
        content_length = std::strtoul(it->second.c_str(), nullptr, 10);
      }
    }
  }
  if (stop_) return;
  request.body = data.substr(header_end + 4, content_length);
  {
    // Recorded before the handler runs, so a client that has its answer, or waits on a hanging
    // one, finds the request in Requests. The lock is released before the handler is called.
    std::lock_guard lock(mutex_);
    requests_.push_back(request);
  }

  HttpResponse response = handler_(request);
  if (response.hang) {
    // Wait until the client gives up or the server stops.
    std::string ignored;
    while (!stop_ && ReadSome(socket, ignored)) {
    }
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " +
                    Reason(response.status) + "\r\n";
  out += "Content-Type: application/json\r\n";
  out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  for (const std::string& header : response.headers) out += header + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += response.body;
  boost::system::error_code ec;
  // In non-blocking mode a large answer could stop halfway with would_block; blocking mode lets
  // write send all of it.
  socket.non_blocking(false, ec);
  // The error goes to ec and is dropped: an exception from a client that has hung up would leave
  // the thread and end the program.
  asio::write(socket, asio::buffer(out), ec);
}

}  // namespace ostrel::testing
