// The shell's debug output: "[Desktop-debug] " lines through a replaceable
// print function, written only while the switch is on (nothing in the
// program turns it on).
#ifndef OSTREL_DESKTOP_DEBUG_H_
#define OSTREL_DESKTOP_DEBUG_H_

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "base/print.h"
#include "base/result.h"

namespace ostrel::desktop {

// A prefix, an on/off switch and a replaceable print function.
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

  // Writes the text as it is, whatever the switch says.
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

// The shell's channel, prefix "[Desktop-debug] ".
DebugChannel& Debug();

template <typename... Args>
void DebugPrint(fmt::format_string<Args...> format, Args&&... args) {
  Debug().Print(format, std::forward<Args>(args)...);
}

inline void DebugPrintError(const Error& error) { Debug().PrintError(error); }

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_DEBUG_H_
