/*
 * Builds the two output channels on first use; the log channel starts switched on.
 */
#include "nfc/core/debug.h"

namespace ostrel::nfc {

DebugChannel& DebugOutput() {
  static DebugChannel channel("[NFC-debug] ");
  return channel;
}

DebugChannel& LogOutput() {
  static DebugChannel channel("[NFC-log] ", /*on=*/true);
  return channel;
}

}  // namespace ostrel::nfc
