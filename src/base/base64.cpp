/*
 * Converts between bytes and padded Base64 text through one alphabet: encoding indexes it
 * directly, and decoding uses a reverse table built from it at compile time, so the two directions
 * cannot drift apart. Both work on groups of three bytes and four characters, held in the low 24
 * bits of an integer. Decoding stops at the first bad group and returns an error in place of the
 * bytes gathered so far.
 */
#include "base/base64.h"

#include <array>

namespace ostrel {
namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int8_t, 256> MakeReverse() {
  std::array<int8_t, 256> table{};
  // -1 marks bytes outside the alphabet, '=' included, so padding in a wrong place fails the
  // ordinary lookup.
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) {
    table[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
  }
  return table;
}

constexpr std::array<int8_t, 256> kReverse = MakeReverse();

}  // namespace

std::string Base64Encode(ByteView bytes) {
  std::string out;
  // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t group = (uint32_t{bytes[i]} << 16) |
                     (uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 0x3f]);
    out.push_back(kAlphabet[(group >> 12) & 0x3f]);
    out.push_back(kAlphabet[(group >> 6) & 0x3f]);
    out.push_back(kAlphabet[group & 0x3f]);
  }
  size_t rest = bytes.size() - i;
  if (rest == 1) {
    uint32_t group = uint32_t{bytes[i]} << 16;
    out.push_back(kAlphabet[(group >> 18) & 0x3f]);
    out.push_back(kAlphabet[(group >> 12) & 0x3f]);
    out.append("==");
  } else if (rest == 2) {
    uint32_t group = (uint32_t{bytes[i]} << 16) | (uint32_t{bytes[i + 1]} << 8);
    out.push_back(kAlphabet[(group >> 18) & 0x3f]);
    out.push_back(kAlphabet[(group >> 12) & 0x3f]);
    out.push_back(kAlphabet[(group >> 6) & 0x3f]);
    out.push_back('=');
  }
  return out;
}

Result<Bytes> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Fail("Base64 text length {} is not a multiple of 4", text.size());
  }
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int padding = 0;
    if (last) {
      if (text[i + 3] == '=') padding = text[i + 2] == '=' ? 2 : 1;
    }
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      size_t pos = i + k;
      if (k >= 4 - static_cast<size_t>(padding)) {
        group <<= 6;
        continue;
      }
      int8_t v = kReverse[static_cast<uint8_t>(text[pos])];
      if (v < 0) return Fail("Illegal Base64 data at input byte {}", pos);
      group = (group << 6) | static_cast<uint32_t>(v);
    }
    out.push_back(static_cast<uint8_t>(group >> 16));
    if (padding < 2) out.push_back(static_cast<uint8_t>(group >> 8));
    if (padding < 1) out.push_back(static_cast<uint8_t>(group));
    // The bits below the bytes written must be zero: "QQ==" gives the group 0x410000 and passes,
    // "QR==" gives 0x411000 and fails.
    if ((padding == 2 && (group & 0xffff) != 0) ||
        (padding == 1 && (group & 0xff) != 0)) {
      return Fail("Illegal Base64 data at input byte {}", i + 3 - padding);
    }
  }
  return out;
}

}  // namespace ostrel
