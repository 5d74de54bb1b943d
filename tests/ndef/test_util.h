// Helpers shared by the NDEF tests.
#ifndef OSTREL_TESTS_NDEF_TEST_UTIL_H_
#define OSTREL_TESTS_NDEF_TEST_UTIL_H_

#include <string_view>

#include "base/bytes.h"

namespace ostrel::ndef::testing {

// Hex digits with optional blanks, for hand-written byte strings.
inline Bytes H(std::string_view hex) {
  auto bytes = ParseHex(hex);
  return bytes ? *bytes : Bytes{};
}

inline Bytes B(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts)
    out.insert(out.end(), part.begin(), part.end());
  return out;
}

}  // namespace ostrel::ndef::testing

#endif  // OSTREL_TESTS_NDEF_TEST_UTIL_H_
