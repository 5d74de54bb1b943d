// Replaceable print sinks for diagnostic output.
#ifndef OSTREL_BASE_PRINT_H_
#define OSTREL_BASE_PRINT_H_

#include <functional>
#include <string_view>

namespace ostrel {

// Takes one formatted text; a sink adds a line end when the text lacks one.
using PrintFunc = std::function<void(std::string_view)>;

// The process's standard logger: writes the text to standard error without a
// date or time, adds a line end when the text lacks one, and writes each call
// whole even when several threads print at once.
void StandardLog(std::string_view text);

// Writes like StandardLog, but to standard output.
void StandardOut(std::string_view text);

}  // namespace ostrel

#endif  // OSTREL_BASE_PRINT_H_
