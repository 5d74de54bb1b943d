/*
 * Writes bytes as hexadecimal text and reads such text back. The three writers share one helper
 * and differ only in digit set and spacing; the parser works as a small state machine over single
 * characters.
 */
#include "base/bytes.h"

#include "base/text.h"

namespace ostrel {
namespace {

std::string HexWith(ByteView bytes, const char* digits, bool spaced) {
  std::string out;
  out.reserve(bytes.size() * 3);
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (spaced && i > 0) out.push_back(' ');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace

std::string HexSpaced(ByteView bytes) {
  return HexWith(bytes, "0123456789abcdef", true);
}

std::string HexSpacedUpper(ByteView bytes) {
  return HexWith(bytes, "0123456789ABCDEF", true);
}

std::string Hex(ByteView bytes) {
  return HexWith(bytes, "0123456789abcdef", false);
}

Result<Bytes> ParseHex(std::string_view text) {
  Bytes out;
  // The first digit of a pair while its second is awaited, -1 between pairs. Separators are legal
  // only between pairs, so "04 a1" parses and "0 4" fails.
  int high = -1;
  for (char c : text) {
    if (c == ' ' || c == ':' || c == '-') {
      if (high >= 0) return Fail("Invalid hex text: digits come in pairs");
      continue;
    }
    int digit = HexDigit(c);
    if (digit < 0) return Fail("Invalid hex text: '{}' is not a hex digit", c);
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  if (high >= 0) return Fail("Invalid hex text: digits come in pairs");
  return out;
}

}  // namespace ostrel
