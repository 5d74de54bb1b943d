// A diagnostic output channel: a fixed prefix, an on/off switch and a
// replaceable print function.
//
// Each component owns one channel for its debug lines ("[NFC-debug] ",
// "[Pavix-debug] ", "[Desktop-debug] "), switched off unless someone turns it
// on; a channel made switched on serves for lines that are always written,
// such as the NFC log. The print function defaults to the process's standard
// logger. Every operation may be called from any thread.
#ifndef OSTREL_BASE_DEBUG_H_
#define OSTREL_BASE_DEBUG_H_

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/print.h"
#include "base/result.h"

namespace ostrel {

class DebugChannel {
 public:
  explicit DebugChannel(std::string prefix, bool on = false)
      : prefix_(std::move(prefix)), on_(on) {}
  DebugChannel(const DebugChannel&) = delete;
  DebugChannel& operator=(const DebugChannel&) = delete;

  const std::string& prefix() const { return prefix_; }

  bool On() const { return on_.load(std::memory_order_relaxed); }
  void SetOn(bool on) { on_.store(on, std::memory_order_relaxed); }

  // Replaces the print function; null restores the standard logger.
  void SetPrintFunc(PrintFunc func);

  // Writes the text as it is through the print function, whatever the
  // switch says.
  void Write(std::string_view text) const;

  // The prefix and the formatted text, only while the switch is on.
  template <typename... Args>
  void Print(fmt::format_string<Args...> format, Args&&... args) const {
    if (!On()) return;
    Write(prefix_ + fmt::format(format, std::forward<Args>(args)...));
  }

  // The prefix, "[ERROR] ", the error's text and a line end, only while the
  // switch is on.
  void PrintError(const Error& error) const;

 private:
  const std::string prefix_;
  std::atomic<bool> on_;
  mutable std::mutex mutex_;  // guards print_
  PrintFunc print_ = StandardLog;
};

}  // namespace ostrel

#endif  // OSTREL_BASE_DEBUG_H_
