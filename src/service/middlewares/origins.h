// Browser origins: the CORS answers for the allowed ones, and the check that
// stops requests from any other.
//
// The allowed origins are one text: origins separated by ", " (a comma and
// one space), or "*" for every origin.
#ifndef OSTREL_SERVICE_MIDDLEWARES_ORIGINS_H_
#define OSTREL_SERVICE_MIDDLEWARES_ORIGINS_H_

#include <string>
#include <string_view>

#include "http/context.h"

namespace ostrel::service {

// True when `origins`, split at ", ", holds an element equal to `origin`
// byte for byte: no trimming, no case folding, no wildcards.
bool MatchOrigin(std::string_view origin, std::string_view origins);

// The CORS layer. Every answer gets "Vary: Origin". A request without
// "Origin" passes untouched. A request from an allowed origin gets
// "Access-Control-Allow-Origin" (its origin) and
// "Access-Control-Allow-Credentials: true"; a preflight from one (OPTIONS
// with "Access-Control-Request-Method") is answered at once with 200 and the
// allowed methods ("GET, PUT, POST, DELETE"), request headers ("Origin,
// Authorization, Content-Type, cid") and "Access-Control-Max-Age: 50". A
// request from any other origin is stopped, and nothing more is written.
http::Handler Cors(std::string origins);

// Stops every request whose "Origin" is absent or not among `origins`
// (nothing is written, so the client sees 200 and an empty body); "*" lets
// every request pass. An empty `origins` fails each request: leave the
// middleware out instead.
http::Handler CheckOrigins(std::string origins);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MIDDLEWARES_ORIGINS_H_
