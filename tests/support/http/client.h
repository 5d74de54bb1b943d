// A small blocking HTTP and WebSocket client for tests against a server on
// the loopback interface.
#ifndef OSTREL_TESTS_SUPPORT_HTTP_CLIENT_H_
#define OSTREL_TESTS_SUPPORT_HTTP_CLIENT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::http::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  int status = 0;
  Headers headers;
  std::string body;

  // The values of a header joined with ", "; empty when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

// Sends one request on a new connection and reads the answer. Requests carry
// "Host: 127.0.0.1:<port>" unless `headers` give another.
HttpAnswer Request(uint16_t port, std::string_view method,
                   std::string_view target, const Headers& headers = {},
                   std::string body = {});

// Writes `bytes` as they are and returns everything the server sends until
// it closes the connection or `timeout` passes.
std::string RawExchange(
    uint16_t port, std::string_view bytes,
    std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// A client connection that can send several requests.
class HttpConnection {
 public:
  // Connects; throws when the server cannot be reached.
  explicit HttpConnection(uint16_t port);
  ~HttpConnection();

  // A connection, or none when the server cannot be reached, with the reason
  // in `error`: for tests in which nothing may be listening.
  static std::unique_ptr<HttpConnection> TryConnect(uint16_t port,
                                                    std::string* error);

  HttpAnswer Send(std::string_view method, std::string_view target,
                  const Headers& headers = {}, std::string body = {});
  // Writes `bytes` as they are.
  void SendRaw(std::string_view bytes);
  // True when the server has closed the connection (waits up to `timeout`).
  bool ClosedByServer(std::chrono::milliseconds timeout);
  // Reads whatever comes until the server closes the connection or
  // `timeout` passes; gives the number of bytes and whether it was closed.
  size_t Drain(std::chrono::milliseconds timeout, bool* closed);

 private:
  struct Impl;
  explicit HttpConnection(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class WebSocketClient {
 public:
  // Connects and upgrades; fails the test when the upgrade fails.
  explicit WebSocketClient(uint16_t port, std::string_view target = "/ws",
                           const Headers& headers = {});
  ~WebSocketClient();

  void WriteText(std::string_view text);
  // The next message, or none when the connection ended or nothing came
  // within `timeout`.
  std::optional<std::string> Read(
      std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));
  // Whether the connection ended within `timeout`; messages that come
  // before the end are skipped.
  bool ClosedByServer(std::chrono::milliseconds timeout);
  void Close();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::http::testing

#endif  // OSTREL_TESTS_SUPPORT_HTTP_CLIENT_H_
