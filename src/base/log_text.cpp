/*
 * Makes outside text fit for one log line by walking it from left to right. Printable ASCII is
 * copied, other ASCII is escaped, and higher bytes go through a UTF-8 check that decides whether a
 * whole sequence or a single byte is consumed. After a bad byte the walk resumes at the very next
 * one, so valid text behind it survives.
 */
#include "base/log_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace ostrel {

namespace {

// The length of the well-formed UTF-8 sequence that starts at `at` (2 to 4),
// with its code point; 0 when the bytes there are not one.
size_t Utf8Sequence(std::string_view text, size_t at, uint32_t& code_point) {
  const auto byte = [&](size_t i) {
    return static_cast<unsigned char>(text[at + i]);
  };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t min = 0;
  // 0xc0 and 0xc1 could only start overlong forms, so two-byte leads begin at 0xc2.
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code_point = lead & 0x1f;
    min = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code_point = lead & 0x0f;
    min = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code_point = lead & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a sequence cut short.
  if (text.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xc0) != 0x80) return 0;
    code_point = (code_point << 6) | (byte(i) & 0x3f);
  }
  // Overlong forms, UTF-16 surrogates and values beyond U+10FFFF.
  if (code_point < min || (code_point >= 0xd800 && code_point <= 0xdfff) ||
      code_point > 0x10ffff) {
    return 0;
  }
  return length;
}

}  // namespace

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t at = 0;
  while (at < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[at]);
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(static_cast<char>(c));
      ++at;
      continue;
    }
    if (c < 0x80) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += fmt::format("\\x{:02x}", c);
      }
      ++at;
      continue;
    }
    uint32_t code_point = 0;
    const size_t length = Utf8Sequence(text, at, code_point);
    if (length == 0) {
      out += fmt::format("\\x{:02x}", c);
      ++at;
    } else if (code_point <= 0x9f) {
      out += fmt::format("\\u{:04x}", code_point);
      at += length;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

std::string EscapeLineForLog(std::string_view text) {
  if (text.ends_with('\n')) {
    // Only one line feed is set aside; of two at the end, the first is escaped.
    text.remove_suffix(1);
    return EscapeForLog(text) + "\n";
  }
  return EscapeForLog(text);
}

}  // namespace ostrel
