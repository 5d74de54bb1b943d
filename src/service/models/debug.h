// The service's debug output: "[Pavix-debug] " lines through a replaceable
// print function, written only while the debug switch is on (nothing in the
// system turns it on).
#ifndef OSTREL_SERVICE_MODELS_DEBUG_H_
#define OSTREL_SERVICE_MODELS_DEBUG_H_

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "base/debug.h"
#include "base/print.h"
#include "base/result.h"

namespace ostrel::service {

DebugChannel& DebugOutput();

inline bool DebugMode() { return DebugOutput().On(); }
inline void SetDebugMode(bool on) { DebugOutput().SetOn(on); }

// Replaces the print function (null restores the standard logger).
inline void SetDebugPrintFunc(PrintFunc func) {
  DebugOutput().SetPrintFunc(std::move(func));
}

// Writes the text as it is through the current print function.
inline void WriteDebug(std::string_view text) { DebugOutput().Write(text); }

// "[Pavix-debug] " + the formatted text, only in debug mode.
template <typename... Args>
void DebugPrint(fmt::format_string<Args...> format, Args&&... args) {
  DebugOutput().Print(format, std::forward<Args>(args)...);
}

// "[Pavix-debug] [ERROR] <text>\n", only in debug mode.
inline void DebugPrintError(const Error& error) {
  DebugOutput().PrintError(error);
}

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_DEBUG_H_
