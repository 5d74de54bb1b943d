// Web addresses as the outbound HTTP client needs them: split into parts,
// resolved against a base, and the rule for following a redirect.
#ifndef OSTREL_PLATFORM_URL_H_
#define OSTREL_PLATFORM_URL_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ostrel::platform {

// An absolute http or https address.
struct Url {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case; an IPv6 address keeps its brackets
  uint16_t port = 0;   // the scheme's default when the address gives none
  std::string target;  // path and query, at least "/"; no fragment

  // scheme://host[:port]target, the port only when it is not the default.
  std::string ToString() const;
  // Scheme, host and port: what decides where a request goes.
  bool SameOrigin(const Url& other) const;
};

// Parses an absolute http or https address. Fails for other schemes, user
// information, a missing host, a bad port and control characters or spaces.
Result<Url> ParseUrl(std::string_view text);

// The address that `reference` (a Location header: absolute, "//host/x",
// "/x" or "x") names when read at `base`.
Result<Url> ResolveUrl(const Url& base, std::string_view reference);

// What to send after a redirect answer.
struct Redirect {
  Url url;
  // The method and whether the request body goes along: 307 and 308 keep
  // both; 301, 302 and 303 turn a POST into a GET without a body.
  std::string method;
  bool with_body = false;
};

// The next request after an answer with `status` and `location` to a
// `method` request for `from`. The rules:
// - an https address is followed only to https, never down to http;
// - a 307 or 308 re-sends the body only to the same scheme, host and port;
//   a body is never sent on to another origin;
// - a redirect without a Location, or with one that is not http or https,
//   fails.
Result<Redirect> NextRedirect(const Url& from, std::string_view method,
                              int status, std::string_view location);

// Redirect answers: 301, 302, 303, 307 and 308.
bool IsRedirectStatus(int status);

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_URL_H_
