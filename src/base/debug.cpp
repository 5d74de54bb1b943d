#include "base/debug.h"

namespace ostrel {

void DebugChannel::SetPrintFunc(PrintFunc func) {
  std::lock_guard lock(mutex_);
  print_ = func ? std::move(func) : PrintFunc(StandardLog);
}

void DebugChannel::Write(std::string_view text) const {
  // A copy, so a print function may replace itself or print again.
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

}  // namespace ostrel
