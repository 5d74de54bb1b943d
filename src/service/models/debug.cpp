#include "service/models/debug.h"

#include <atomic>
#include <mutex>

namespace ostrel::service {
namespace {

std::atomic<bool> debug_mode{false};

struct Sink {
  std::mutex mutex;
  PrintFunc print = StandardLog;
};

Sink& GetSink() {
  static Sink sink;
  return sink;
}

}  // namespace

bool DebugMode() { return debug_mode.load(std::memory_order_relaxed); }
void SetDebugMode(bool on) { debug_mode.store(on); }

void SetDebugPrintFunc(PrintFunc func) {
  Sink& sink = GetSink();
  std::lock_guard lock(sink.mutex);
  sink.print = func ? std::move(func) : PrintFunc(StandardLog);
}

void WriteDebug(std::string_view text) {
  PrintFunc print;
  {
    std::lock_guard lock(GetSink().mutex);
    print = GetSink().print;
  }
  print(text);
}

void DebugPrintError(const Error& error) {
  DebugPrint("[ERROR] {}\n", error.message());
}

}  // namespace ostrel::service
