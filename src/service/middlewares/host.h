// The "Host" check of a server that listens on loopback. A web page on any
// other name that resolves to this machine (DNS rebinding) reaches the
// server under that name, and its requests count as same-origin to the
// browser whatever the allowed origins say: the check refuses them.
#ifndef OSTREL_SERVICE_MIDDLEWARES_HOST_H_
#define OSTREL_SERVICE_MIDDLEWARES_HOST_H_

#include <cstdint>
#include <string_view>

#include "http/context.h"

namespace ostrel::service {

// The error key of a refused "Host".
inline constexpr char kHostNotServedKey[] = "E_HOST_NOT_SERVED";

// True when `host` (a "Host" header) is "localhost", "127.0.0.1" or
// "[::1]" (the name in any case) followed by ":" and `port`; for port 80
// the name alone passes too.
bool IsLoopbackHost(std::string_view host, uint16_t port);

// On a server that listens on a loopback address, answers every request
// whose "Host" IsLoopbackHost refuses (an absent one too) with 421 and the
// error body of kHostNotServedKey, in the request's language, and stops
// the chain. Requests to servers on other addresses pass.
http::Handler CheckHost();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MIDDLEWARES_HOST_H_
