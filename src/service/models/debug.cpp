/*
 * Builds the service's one debug channel on the first call.
 */
#include "service/models/debug.h"

namespace ostrel::service {

DebugChannel& DebugOutput() {
  static DebugChannel channel("[Pavix-debug] ");
  return channel;
}

}  // namespace ostrel::service
