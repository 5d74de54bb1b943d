// Small operations on ASCII text: header values, host names, tags.
#ifndef OSTREL_BASE_TEXT_H_
#define OSTREL_BASE_TEXT_H_

#include <string>
#include <string_view>

namespace ostrel {

// `text` without the spaces and tabs at its start and end (the optional
// white space around HTTP header values and list items). Other white space,
// such as line ends, stays.
std::string_view Trim(std::string_view text);

// `text` with the letters A to Z in lower case; every other byte, also
// outside ASCII, stays as it is, whatever the process's locale.
std::string AsciiLower(std::string_view text);

// The value of one hexadecimal digit ('0' to '9', 'a' to 'f', 'A' to 'F'),
// or -1 for any other character.
int HexDigit(char c);

}  // namespace ostrel

#endif  // OSTREL_BASE_TEXT_H_
