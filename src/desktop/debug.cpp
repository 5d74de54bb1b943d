/*
 * Builds the shell's debug channel on first use and shares it.
 */
#include "desktop/debug.h"

namespace ostrel::desktop {

DebugChannel& Debug() {
  static DebugChannel channel("[Desktop-debug] ");
  return channel;
}

}  // namespace ostrel::desktop
