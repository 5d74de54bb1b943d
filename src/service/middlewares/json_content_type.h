// Every answer is JSON unless a handler says otherwise.
#ifndef OSTREL_SERVICE_MIDDLEWARES_JSON_CONTENT_TYPE_H_
#define OSTREL_SERVICE_MIDDLEWARES_JSON_CONTENT_TYPE_H_

#include "http/context.h"

namespace ostrel::service {

inline constexpr char kJsonContentType[] = "application/json; charset=utf-8";

// Sets "Content-Type: application/json; charset=utf-8" on the answer, then
// runs the rest of the chain.
http::Handler JSONContentTypeMiddleware();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MIDDLEWARES_JSON_CONTENT_TYPE_H_
