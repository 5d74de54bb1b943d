/*
 * Labels the answer before the chain continues, leaving later handlers free to replace it.
 */
#include "service/middlewares/json_content_type.h"

namespace ostrel::service {

http::Handler JSONContentTypeMiddleware() {
  return [](http::Context& c) {
    c.SetHeader("Content-Type", kJsonContentType);
    c.Next();
  };
}

}  // namespace ostrel::service
