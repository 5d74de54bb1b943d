/*
 * Makes a UUID by fixing the version and variant bits of 16 random bytes and writing them as hex.
 */
#include "platform/random.h"

#include <fmt/format.h>

namespace ostrel::platform {

std::string RandomUuid() {
  Bytes bytes = RandomBytes(16);
  // 0xAB becomes 0x4B: the low four bits stay random.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Gives groups of 8-4-4-4-12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    fmt::format_to(std::back_inserter(text), "{:02x}", bytes[i]);
  }
  return text;
}

}  // namespace ostrel::platform
