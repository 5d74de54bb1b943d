// Outbound HTTP for the update check and telemetry: one POST with a JSON
// body. libcurl on Linux, WinHTTP on Windows (the system's proxy and
// certificate store); the same limits and redirect rules on both.
#ifndef OSTREL_PLATFORM_HTTP_CLIENT_H_
#define OSTREL_PLATFORM_HTTP_CLIENT_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>

#include "base/result.h"

namespace ostrel::platform {

struct HttpLimits {
  std::chrono::milliseconds connect_timeout{10'000};
  // The whole exchange, redirects included.
  std::chrono::milliseconds total_timeout{30'000};
  // An answer body larger than this fails the request.
  size_t max_body_bytes = 1 << 20;
  // Redirects followed (see NextRedirect in platform/url.h); one more
  // fails the request.
  int max_redirects = 3;
};

struct HttpPost {
  std::string url{};
  std::string body{};
  std::string content_type = "application/json";
  HttpLimits limits{};
  // Keep the answer's body; otherwise it is read and dropped.
  bool keep_body = true;
  // When set and true, the request stops as soon as it can.
  const std::atomic<bool>* cancel = nullptr;
};

struct HttpAnswer {
  int status = 0;
  std::string body;
  // The address that answered last, after redirects.
  std::string url;
};

// Sends the POST and follows redirects by the rules of NextRedirect. Errors
// read "Post \"URL\": reason".
Result<HttpAnswer> SendPost(const HttpPost& request);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_HTTP_CLIENT_H_
