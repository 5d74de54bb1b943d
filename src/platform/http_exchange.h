// One HTTP exchange without redirects: what each platform's file gives the
// portable client (http_client.cpp).
#ifndef OSTREL_PLATFORM_HTTP_EXCHANGE_H_
#define OSTREL_PLATFORM_HTTP_EXCHANGE_H_

#include <atomic>
#include <chrono>
#include <string>

#include "base/result.h"
#include "platform/url.h"

namespace ostrel::platform::internal {

struct ExchangeRequest {
  const Url* url = nullptr;
  std::string method;
  const std::string* body = nullptr;  // null: no body
  std::string content_type;
  std::chrono::milliseconds connect_timeout{};
  std::chrono::steady_clock::time_point deadline{};
  size_t max_body_bytes = 0;
  bool keep_body = true;
  const std::atomic<bool>* cancel = nullptr;
};

struct ExchangeAnswer {
  int status = 0;
  // The Location header, as sent.
  std::string location;
  std::string body;
};

// Sends one request and reads its answer; never follows a redirect. Errors
// give the reason only.
Result<ExchangeAnswer> Exchange(const ExchangeRequest& request);

}  // namespace ostrel::platform::internal

#endif  // OSTREL_PLATFORM_HTTP_EXCHANGE_H_
