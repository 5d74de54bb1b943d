#include "desktop/debug.h"

namespace ostrel::desktop {

void DebugChannel::SetPrintFunc(PrintFunc func) {
  std::lock_guard lock(mutex_);
  print_ = func ? std::move(func) : PrintFunc(StandardLog);
}

void DebugChannel::Write(std::string_view text) const {
  PrintFunc print;
  {
    std::lock_guard lock(mutex_);
    print = print_;
  }
  print(text);
}

void DebugChannel::PrintError(const Error& error) const {
  Print("[ERROR] {}\n", error.message());
}

DebugChannel& Debug() {
  static DebugChannel channel("[Desktop-debug] ");
  return channel;
}

}  // namespace ostrel::desktop
