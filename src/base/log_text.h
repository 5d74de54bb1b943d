// Outside text (tags, readers, requests) made safe for one log line.
#ifndef OSTREL_BASE_LOG_TEXT_H_
#define OSTREL_BASE_LOG_TEXT_H_

#include <string>
#include <string_view>

namespace ostrel {

// `text` with every control character written out, so that it stays on one
// line and cannot move the cursor, recolour or rewrite a terminal:
// line feed, carriage return and tab as "\n", "\r", "\t", the other bytes
// below 0x20 and DEL as "\x1b" (two lower-case hexadecimal digits), the C1
// controls U+0080 to U+009F as "\u0085", and any byte that is not part of
// a well-formed UTF-8 sequence as "\xNN". Printable text, also outside
// ASCII, stays as it is.
std::string EscapeForLog(std::string_view text);

// The same for a text that may end with one line end of its own (as error
// messages often do): that line end stays, everything before it is escaped.
std::string EscapeLineForLog(std::string_view text);

}  // namespace ostrel

#endif  // OSTREL_BASE_LOG_TEXT_H_
