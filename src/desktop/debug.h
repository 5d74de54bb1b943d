// The shell's debug output: "[Desktop-debug] " lines through a replaceable
// print function, written only while the switch is on (nothing in the
// program turns it on).
#ifndef OSTREL_DESKTOP_DEBUG_H_
#define OSTREL_DESKTOP_DEBUG_H_

#include <fmt/format.h>

#include <utility>

#include "base/debug.h"
#include "base/result.h"

namespace ostrel::desktop {

using ostrel::DebugChannel;

// The shell's channel, prefix "[Desktop-debug] ".
DebugChannel& Debug();

template <typename... Args>
void DebugPrint(fmt::format_string<Args...> format, Args&&... args) {
  Debug().Print(format, std::forward<Args>(args)...);
}

inline void DebugPrintError(const Error& error) { Debug().PrintError(error); }

}  // namespace ostrel::desktop

#endif  // OSTREL_DESKTOP_DEBUG_H_
