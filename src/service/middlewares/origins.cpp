/*
 * Builds two handlers that decide by the request's Origin header whether the chain goes on. Both
 * compare it through MatchOrigin and test for "*" themselves, because MatchOrigin knows no
 * wildcard. Cors also writes response headers and answers preflights, while CheckOrigins sets no
 * header.
 */
#include "service/middlewares/origins.h"

#include "service/models/debug.h"

namespace ostrel::service {
namespace {

constexpr std::string_view kSeparator = ", ";
constexpr char kAllowMethods[] = "GET, PUT, POST, DELETE";
constexpr char kAllowHeaders[] = "Origin, Authorization, Content-Type, cid";
constexpr char kMaxAgeSeconds[] = "50";

}  // namespace

bool MatchOrigin(std::string_view origin, std::string_view origins) {
  while (true) {
    // Without a further separator `at` is npos and substr takes the whole rest, so the last
    // element is compared before the loop gives up.
    const size_t at = origins.find(kSeparator);
    if (origins.substr(0, at) == origin) return true;
    if (at == std::string_view::npos) return false;
    origins.remove_prefix(at + kSeparator.size());
  }
}

http::Handler Cors(std::string origins) {
  return [origins = std::move(origins)](http::Context& c) {
    // Added ahead of the branches, so aborted answers carry it too: caches must keep answers for
    // different origins apart.
    c.AddHeader("Vary", "Origin");
    const std::string_view origin = c.Header("Origin");
    if (origin.empty()) return c.Next();
    if (origins != "*" && !MatchOrigin(origin, origins)) return c.Abort();

    // With credentials allowed, the origin is echoed, never "*".
    c.SetHeader("Access-Control-Allow-Origin", origin);
    c.SetHeader("Access-Control-Allow-Credentials", "true");
    // An OPTIONS request without the second header is no preflight and goes down the chain.
    const bool preflight = c.Method() == "OPTIONS" &&
                           !c.Header("Access-Control-Request-Method").empty();
    if (preflight) {
      c.SetHeader("Access-Control-Allow-Methods", kAllowMethods);
      c.SetHeader("Access-Control-Allow-Headers", kAllowHeaders);
      c.SetHeader("Access-Control-Max-Age", kMaxAgeSeconds);
      return c.AbortWithStatus(200);
    }
    c.Next();
  };
}

http::Handler CheckOrigins(std::string origins) {
  return [origins = std::move(origins)](http::Context& c) {
    if (origins.empty()) {
      throw http::HandlerFailure(
          "You must set at least a single valid origin. If you don't want "
          "check Origins, simply remove the middleware.");
    }
    // Tested before the header is read, so "*" also admits requests without an origin.
    if (origins == "*") return c.Next();
    const std::string_view origin = c.Header("Origin");
    DebugPrint("Current origin {}\n", origin);
    if (origin.empty()) {
      DebugPrint("Current origin is empty abort request\n");
      return c.Abort();
    }
    if (!MatchOrigin(origin, origins)) {
      DebugPrint("Current origin is not matched, abort request\n");
      return c.Abort();
    }
    DebugPrint("Request passed\n");
    c.Next();
  };
}

}  // namespace ostrel::service
