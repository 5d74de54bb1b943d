// The service's debug output: "[Pavix-debug] " lines through a replaceable
// print function, written only while the debug switch is on (nothing in the
// system turns it on).
#ifndef OSTREL_SERVICE_MODELS_DEBUG_H_
#define OSTREL_SERVICE_MODELS_DEBUG_H_

#include <fmt/format.h>

#include <string_view>
#include <utility>

#include "base/print.h"
#include "base/result.h"

namespace ostrel::service {

bool DebugMode();
void SetDebugMode(bool on);

// Replaces the print function (null restores the standard logger).
void SetDebugPrintFunc(PrintFunc func);

// Writes the text through the current print function.
void WriteDebug(std::string_view text);

// "[Pavix-debug] " + the formatted text, only in debug mode.
template <typename... Args>
void DebugPrint(fmt::format_string<Args...> format, Args&&... args) {
  if (!DebugMode()) return;
  WriteDebug("[Pavix-debug] " +
             fmt::format(format, std::forward<Args>(args)...));
}

// "[Pavix-debug] [ERROR] <text>\n", only in debug mode.
void DebugPrintError(const Error& error);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_DEBUG_H_
