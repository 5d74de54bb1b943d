#include "nfc/core/debug.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace ostrel::nfc {
namespace {

std::atomic<bool> debug_mode{false};

struct Sinks {
  std::mutex mutex;
  PrintFunc debug = StandardLog;
  PrintFunc log = StandardLog;
};

Sinks& GetSinks() {
  static Sinks sinks;
  return sinks;
}

}  // namespace

bool DebugMode() { return debug_mode.load(std::memory_order_relaxed); }
void SetDebugMode(bool on) { debug_mode.store(on); }

void SetDebugPrintFunc(PrintFunc func) {
  Sinks& sinks = GetSinks();
  std::lock_guard lock(sinks.mutex);
  sinks.debug = func ? std::move(func) : PrintFunc(StandardLog);
}

void SetLogPrintFunc(PrintFunc func) {
  Sinks& sinks = GetSinks();
  std::lock_guard lock(sinks.mutex);
  sinks.log = func ? std::move(func) : PrintFunc(StandardLog);
}

void WriteDebug(std::string_view text) {
  PrintFunc func;
  {
    std::lock_guard lock(GetSinks().mutex);
    func = GetSinks().debug;
  }
  func(text);
}

void WriteLog(std::string_view text) {
  PrintFunc func;
  {
    std::lock_guard lock(GetSinks().mutex);
    func = GetSinks().log;
  }
  func(text);
}

void DebugPrintError(const ostrel::Error& error) {
  DebugPrint("[ERROR] {}\n", error.message());
}

}  // namespace ostrel::nfc
