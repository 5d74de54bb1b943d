#include "tests/support/http/client.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

namespace ostrel::http::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace beast_http = boost::beast::http;
namespace websocket = boost::beast::websocket;
using tcp = asio::ip::tcp;

namespace {

tcp::endpoint Loopback(uint16_t port) {
  return {asio::ip::make_address("127.0.0.1"), port};
}

// The "Host" a browser sends to the server on `port`.
std::string HostHeader(uint16_t port) {
  return "127.0.0.1:" + std::to_string(port);
}

beast_http::request<beast_http::string_body> BuildRequest(
    uint16_t port, std::string_view method, std::string_view target,
    const Headers& headers, std::string body) {
  beast_http::request<beast_http::string_body> request;
  request.method_string({method.data(), method.size()});
  request.target({target.data(), target.size()});
  request.version(11);
  request.set(beast_http::field::host, HostHeader(port));
  for (const auto& [name, value] : headers) {
    // A "Host" of the test's replaces the usual one.
    if (beast::iequals(name, "Host")) {
      request.set(beast_http::field::host, value);
    } else {
      // insert() keeps repeated names as separate fields, where set() would leave only the last
      // one.
      request.insert(name, value);
    }
  }
  request.body() = std::move(body);
  // prepare_payload() works out the length fields from the body and would drop or overwrite a
  // Content-Length from the test. It is skipped only for an empty body with that header given:
  // "Content-Length: 5" and no body goes out unchanged, but with the body "abc" it becomes 3.
  if (!request.body().empty() ||
      request.find(beast_http::field::content_length) == request.end()) {
    request.prepare_payload();
  }
  return request;
}

HttpAnswer ToAnswer(beast_http::response<beast_http::string_body>& response) {
  HttpAnswer answer;
  // The integer form keeps status codes that Beast has no name for.
  answer.status = response.result_int();
  for (const auto& field : response) {
    answer.headers.emplace_back(std::string(field.name_string()),
                                std::string(field.value()));
  }
  answer.body = response.body();
  return answer;
}

// Reads what comes next into `buffer`, waiting no longer than the stream's
// time limit allows (a synchronous read would not heed it); the stream is
// closed when the limit passes.
size_t ReadSome(asio::io_context& ioc, beast::tcp_stream& stream,
                asio::mutable_buffer buffer, beast::error_code& ec) {
  size_t received = 0;
  stream.async_read_some(buffer, [&](beast::error_code error, size_t n) {
    ec = error;
    received = n;
  });
  // run() leaves the context stopped once it is out of work; without restart() the next run()
  // would return at once and the handler would never be called. As run() returns only after the
  // handler, its references to the locals above stay valid.
  ioc.restart();
  ioc.run();
  return received;
}

}  // namespace

std::string HttpAnswer::Header(std::string_view name) const {
  std::string joined;
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, beast::string_view(name.data(), name.size()))) {
      // The separator depends on the text so far, not on the number of matches: "a" and "b" give
      // "a, b", but an empty first value and "b" give just "b".
      if (!joined.empty()) joined += ", ";
      joined += value;
    }
  }
  return joined;
}

// Tells a header with an empty value from an absent one, which Header() cannot, as it returns an
// empty string for both.
bool HttpAnswer::HasHeader(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (beast::iequals(key, beast::string_view(name.data(), name.size()))) {
      return true;
    }
  }
  return false;
}

// The context is declared before the stream built on it, so it is also destroyed after it.
struct HttpConnection::Impl {
  uint16_t port = 0;
  asio::io_context ioc;
  beast::tcp_stream stream{ioc};
  beast::flat_buffer buffer;
};

HttpConnection::HttpConnection(uint16_t port)
    : impl_(std::make_unique<Impl>()) {
  impl_->port = port;
  impl_->stream.connect(Loopback(port));
}

HttpConnection::HttpConnection(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}

HttpConnection::~HttpConnection() = default;

// Uses the connect overload that reports an error code, where the public constructor throws.
// `error` must not be null; it is written only on failure and left as it was on success.
std::unique_ptr<HttpConnection> HttpConnection::TryConnect(uint16_t port,
                                                           std::string* error) {
  auto impl = std::make_unique<Impl>();
  impl->port = port;
  beast::error_code ec;
  impl->stream.connect(Loopback(port), ec);
  if (ec) {
    *error = ec.message();
    return nullptr;
  }
  // The constructor taking an Impl is private, so make_unique could not call it.
  return std::unique_ptr<HttpConnection>(new HttpConnection(std::move(impl)));
}

HttpAnswer HttpConnection::Send(std::string_view method,
                                std::string_view target, const Headers& headers,
                                std::string body) {
  auto request =
      BuildRequest(impl_->port, method, target, headers, std::move(body));
  impl_->stream.expires_after(std::chrono::seconds(10));
  beast_http::write(impl_->stream, request);
  beast_http::response_parser<beast_http::string_body> parser;
  // Raises Beast's default limit for a response body to 64 MiB (64 << 20 = 67108864 bytes); a
  // longer body ends the read with an error.
  parser.body_limit(64 << 20);
  // An answer to HEAD may announce a Content-Length but carries no body; without this the parser
  // would wait for bytes that never come.
  parser.skip(method == "HEAD");
  beast::error_code ec;
  beast_http::read(impl_->stream, impl_->buffer, parser, ec);
  if (ec) {
    ADD_FAILURE() << "reading the answer: " << ec.message();
    // The failure does not stop the test: the caller goes on with status 0, no headers and an
    // empty body.
    return {};
  }
  auto response = parser.release();
  return ToAnswer(response);
}

// Tries to read one byte from the socket. Running out of time gives false and closes the stream; a
// byte that arrives also gives false and is lost, so the call belongs after the answers have been
// read.
bool HttpConnection::ClosedByServer(std::chrono::milliseconds timeout) {
  impl_->stream.expires_after(timeout);
  char byte;
  beast::error_code ec;
  ReadSome(impl_->ioc, impl_->stream, asio::buffer(&byte, 1), ec);
  return ec == asio::error::eof || ec == asio::error::connection_reset;
}

void HttpConnection::SendRaw(std::string_view bytes) {
  impl_->stream.expires_after(std::chrono::seconds(10));
  beast::error_code ec;
  asio::write(impl_->stream, asio::buffer(bytes.data(), bytes.size()), ec);
  EXPECT_FALSE(ec) << "writing: " << ec.message();
}

size_t HttpConnection::Drain(std::chrono::milliseconds timeout, bool* closed) {
  impl_->stream.expires_after(timeout);
  // Bytes that an earlier Send read beyond its answer count too: 10 left here and 5 more from the
  // socket give 15.
  size_t received = impl_->buffer.size();
  impl_->buffer.consume(impl_->buffer.size());
  char chunk[64 << 10];
  beast::error_code ec;
  // The limit was set once, before the loop, so it bounds the whole drain and not each read. The
  // loop ends on the first error, be it the server's close or the time limit.
  while (!ec) {
    received += ReadSome(impl_->ioc, impl_->stream, asio::buffer(chunk), ec);
  }
  *closed = ec == asio::error::eof || ec == asio::error::connection_reset;
  return received;
}

HttpAnswer Request(uint16_t port, std::string_view method,
                   std::string_view target, const Headers& headers,
                   std::string body) {
  HttpConnection connection(port);
  return connection.Send(method, target, headers, std::move(body));
}

std::string RawExchange(uint16_t port, std::string_view bytes,
                        std::chrono::milliseconds timeout) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(Loopback(port));
  stream.expires_after(timeout);
  beast::error_code ec;
  asio::write(stream, asio::buffer(bytes.data(), bytes.size()), ec);
  std::string received;
  char chunk[4096];
  // A failed write skips the reading and gives an empty string. Otherwise reads go on until an
  // error, and what came before it is kept.
  while (!ec) {
    const size_t n = ReadSome(ioc, stream, asio::buffer(chunk), ec);
    received.append(chunk, n);
  }
  return received;
}

struct WebSocketClient::Impl {
  asio::io_context ioc;
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  // A read that outlasted its caller's wait stays pending; the next wait
  // goes on with it, so no message is lost and the connection stays open.
  bool reading = false;
  bool done = false;
  beast::error_code ec;

  // Whether the pending read (started when there is none) ended within
  // `timeout`; then its outcome is in `ec` and `buffer`.
  bool Wait(std::chrono::milliseconds timeout) {
    // The handler holds `this` and may run in a later call, so the Impl has to stay at one address
    // while a read is pending; the client keeps it on the heap.
    if (!reading) {
      reading = true;
      done = false;
      ws.async_read(buffer, [this](beast::error_code error, size_t) {
        done = true;
        ec = error;
      });
    }
    ioc.restart();
    // Returns early once the read is done, as no work is left then.
    ioc.run_for(timeout);
    if (!done) return false;
    reading = false;
    return true;
  }
};

WebSocketClient::WebSocketClient(uint16_t port, std::string_view target,
                                 const Headers& headers)
    : impl_(std::make_unique<Impl>()) {
  beast::get_lowest_layer(impl_->ws).connect(Loopback(port));
  beast::get_lowest_layer(impl_->ws).expires_after(std::chrono::seconds(10));
  // Has to be set before the handshake, which calls it on the upgrade request. The headers are
  // copied because the stream keeps the function. set() replaces a field of the same name, so a
  // repeated name keeps its last value.
  impl_->ws.set_option(websocket::stream_base::decorator(
      [headers](websocket::request_type& request) {
        for (const auto& [name, value] : headers) request.set(name, value);
      }));
  beast::error_code ec;
  impl_->ws.handshake(HostHeader(port), {target.data(), target.size()}, ec);
  EXPECT_FALSE(ec) << "WebSocket upgrade: " << ec.message();
  // Lifts the ten-second limit; left in force, it would end a later pending read and close the
  // connection, whatever timeout the caller gave.
  beast::get_lowest_layer(impl_->ws).expires_never();
}

WebSocketClient::~WebSocketClient() { Close(); }

void WebSocketClient::WriteText(std::string_view text) {
  impl_->ws.text(true);
  beast::error_code ec;
  impl_->ws.write(asio::buffer(text.data(), text.size()), ec);
  EXPECT_FALSE(ec) << "WebSocket write: " << ec.message();
}

std::optional<std::string> WebSocketClient::Read(
    std::chrono::milliseconds timeout) {
  if (!impl_->Wait(timeout) || impl_->ec) return std::nullopt;
  std::string message = beast::buffers_to_string(impl_->buffer.data());
  // async_read appends to the buffer, so without this the next message would start with the text
  // of this one.
  impl_->buffer.consume(impl_->buffer.size());
  return message;
}

bool WebSocketClient::ClosedByServer(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Each skipped message shortens the next wait: with a timeout of 500 ms and a message after
    // 200 ms, about 300 ms remain. Less than a whole millisecond counts as none.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !impl_->Wait(left)) return false;
    if (impl_->ec) return true;
    impl_->buffer.consume(impl_->buffer.size());
  }
}

// Drops the TCP connection without sending a WebSocket close frame. Errors are ignored, so the
// destructor can call this again after an explicit Close.
void WebSocketClient::Close() {
  beast::error_code ec;
  beast::get_lowest_layer(impl_->ws).socket().shutdown(
      tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

}  // namespace ostrel::http::testing
