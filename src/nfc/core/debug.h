// Diagnostic output of the NFC core.
//
// Two channels carry it: the debug channel ("[NFC-debug] "), written only
// while debug mode is on (nothing in the system turns it on), and the log
// channel ("[NFC-log] "), which the Logger plugin writes through whatever the
// switch says. Both print through the process's standard logger unless their
// print function is replaced.
#ifndef OSTREL_NFC_CORE_DEBUG_H_
#define OSTREL_NFC_CORE_DEBUG_H_

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/print.h"
#include "base/result.h"

namespace ostrel::nfc {

DebugChannel& DebugOutput();
DebugChannel& LogOutput();

inline bool DebugMode() { return DebugOutput().On(); }
inline void SetDebugMode(bool on) { DebugOutput().SetOn(on); }

// Replace the print functions (null restores the standard logger).
inline void SetDebugPrintFunc(PrintFunc func) {
  DebugOutput().SetPrintFunc(std::move(func));
}
inline void SetLogPrintFunc(PrintFunc func) {
  LogOutput().SetPrintFunc(std::move(func));
}

// Write the text as it is through the channel's print function.
inline void WriteDebug(std::string_view text) { DebugOutput().Write(text); }
inline void WriteLog(std::string_view text) { LogOutput().Write(text); }

// "[NFC-debug] " + the formatted text, only in debug mode.
template <typename... Args>
void DebugPrint(fmt::format_string<Args...> format, Args&&... args) {
  DebugOutput().Print(format, std::forward<Args>(args)...);
}

// "[NFC-debug] [ERROR] <text>\n", only in debug mode.
inline void DebugPrintError(const ostrel::Error& error) {
  DebugOutput().PrintError(error);
}

// "[NFC-log] " + the formatted text, always.
template <typename... Args>
void LogPrint(fmt::format_string<Args...> format, Args&&... args) {
  LogOutput().Print(format, std::forward<Args>(args)...);
}

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_DEBUG_H_
