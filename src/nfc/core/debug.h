// Diagnostic output of the NFC core.
//
// Two replaceable print sinks carry it: the debug sink, used only while debug
// mode is on (nothing in the system turns it on), and the log sink, which the
// Logger plugin writes through whatever the switch says. Both default to the
// process's standard logger.
#ifndef OSTREL_NFC_CORE_DEBUG_H_
#define OSTREL_NFC_CORE_DEBUG_H_

#include <fmt/format.h>

#include <string>
#include <utility>

#include "base/print.h"
#include "base/result.h"

namespace ostrel::nfc {

bool DebugMode();
void SetDebugMode(bool on);

// Replace the sinks (null restores the standard logger).
void SetDebugPrintFunc(PrintFunc func);
void SetLogPrintFunc(PrintFunc func);

// Write the text through the current sink.
void WriteDebug(std::string_view text);
void WriteLog(std::string_view text);

// "[NFC-debug] " + the formatted text, only in debug mode.
template <typename... Args>
void DebugPrint(fmt::format_string<Args...> format, Args&&... args) {
  if (!DebugMode()) return;
  WriteDebug("[NFC-debug] " + fmt::format(format, std::forward<Args>(args)...));
}

// "[NFC-debug] [ERROR] <text>", only in debug mode.
void DebugPrintError(const ostrel::Error& error);

// "[NFC-log] " + the formatted text, always.
template <typename... Args>
void LogPrint(fmt::format_string<Args...> format, Args&&... args) {
  WriteLog("[NFC-log] " + fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_CORE_DEBUG_H_
