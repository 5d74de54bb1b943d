// A tiny HTTP/1.1 server on 127.0.0.1 for tests: one connection at a time,
// one request per connection, answers from a handler.
#ifndef OSTREL_TESTS_LIB_HTTP_TEST_SERVER_H_
#define OSTREL_TESTS_LIB_HTTP_TEST_SERVER_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::testing {

struct HttpRequest {
  std::string method;
  std::string target;
  // Header names in lower case.
  std::map<std::string, std::string> headers;
  std::string body;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  // Extra header lines such as "Location: /x".
  std::vector<std::string> headers;
  // Never answer; the connection stays open until the server stops.
  bool hang = false;
};

class HttpTestServer {
 public:
  using Handler = std::function<HttpResponse(const HttpRequest&)>;

  // Listens on an ephemeral port of 127.0.0.1 and serves from a thread.
  explicit HttpTestServer(Handler handler);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  uint16_t port() const { return port_; }
  // The address of `path` on this server, by default as 127.0.0.1.
  std::string Url(const std::string& path,
                  const std::string& host = "127.0.0.1") const;
  std::vector<HttpRequest> Requests() const;

  // A port of 127.0.0.1 on which nothing listens (it was just released).
  static uint16_t ClosedPort();

 private:
  struct Net;

  void Serve();
  void HandleConnection(void* socket);

  Handler handler_;
  std::unique_ptr<Net> net_;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<HttpRequest> requests_;
  std::thread thread_;
};

}  // namespace ostrel::testing

#endif  // OSTREL_TESTS_LIB_HTTP_TEST_SERVER_H_
