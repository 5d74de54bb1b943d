/*
 * Sends a POST and walks its redirect chain one exchange at a time, so that the limits, the
 * redirect rules and the error prefix do not depend on what carries out the exchange. Each turn
 * checks for cancellation and time, runs an exchange, then either returns the answer or takes the
 * address, method and body choice of the next turn from NextRedirect.
 */
#include "platform/http_client.h"

#include "platform/http_exchange.h"
#include "platform/url.h"

namespace ostrel::platform {

Result<HttpAnswer> SendPost(const HttpPost& request) {
  auto fail = [&request](const Error& cause) {
    return Fail("Post \"{}\": {}", request.url, cause.message());
  };
  Result<Url> url = ParseUrl(request.url);
  if (!url) return fail(url.error());
  // Fixed once before the loop, so that redirects share one budget: after a first exchange of 20
  // seconds out of 30, the next has 10 left.
  const auto deadline =
      std::chrono::steady_clock::now() + request.limits.total_timeout;
  std::string method = "POST";
  bool with_body = true;
  for (int redirects = 0;; ++redirects) {
    if (request.cancel != nullptr && request.cancel->load()) {
      return fail(Error("cancelled"));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return fail(Error("timed out"));
    }
    internal::ExchangeRequest exchange{
        .url = &*url,
        .method = method,
        .body = with_body ? &request.body : nullptr,
        .content_type = request.content_type,
        .connect_timeout = request.limits.connect_timeout,
        .deadline = deadline,
        .max_body_bytes = request.limits.max_body_bytes,
        .keep_body = request.keep_body,
        .cancel = request.cancel};
    Result<internal::ExchangeAnswer> answer = internal::Exchange(exchange);
    if (!answer) return fail(answer.error());
    if (!IsRedirectStatus(answer->status)) {
      return HttpAnswer{.status = answer->status,
                        .body = std::move(answer->body),
                        .url = url->ToString()};
    }
    // With a limit of 3, turns 0 to 2 may follow a redirect and a fourth redirect answer fails, so
    // at most four exchanges run.
    if (redirects >= request.limits.max_redirects) {
      return fail(Error(fmt::format("stopped after {} redirects",
                                    request.limits.max_redirects)));
    }
    Result<Redirect> next =
        NextRedirect(*url, method, answer->status, answer->location);
    if (!next) return fail(next.error());
    *url = std::move(next->url);
    method = std::move(next->method);
    // A body dropped by one redirect stays dropped for the rest of the chain.
    with_body = with_body && next->with_body;
  }
}

}  // namespace ostrel::platform
