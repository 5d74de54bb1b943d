// Byte strings and their hexadecimal text forms.
#ifndef OSTREL_BASE_BYTES_H_
#define OSTREL_BASE_BYTES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace ostrel {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

// "04 a1 ff": two lower-case digits per byte separated by spaces.
std::string HexSpaced(ByteView bytes);
// "04 A1 FF": the same in upper case.
std::string HexSpacedUpper(ByteView bytes);
// "04a1ff": no separators, lower case.
std::string Hex(ByteView bytes);

// Parses hexadecimal text; spaces, colons and dashes between digit pairs are
// allowed ("04 A1 ff", "04:a1:ff", "04a1ff"). Fails on odd digit counts or
// non-hex characters.
Result<Bytes> ParseHex(std::string_view text);

}  // namespace ostrel

#endif  // OSTREL_BASE_BYTES_H_
