/*
 * Helpers for ASCII text that compare character ranges directly, so no locale affects them.
 */
#include "base/text.h"

namespace ostrel {

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  // Empty or all-blank text ends here, so last is found below.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  // For " ab" first is 1, last 2, length 2.
  return text.substr(first, last - first + 1);
}

std::string AsciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace ostrel
