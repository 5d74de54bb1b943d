/*
 * Formats tag memory as text; MakePageDump builds a page's line from HexDump and, when the page
 * has no label, ChrDump.
 */
#include "nfc/tags/tag_dump.h"

#include <fmt/format.h>

namespace ostrel::nfc {

std::string HexDump(ByteView data, std::string_view separator) {
  // The placeholder has the width of one four-byte page and ignores `separator`.
  if (data.empty()) return "?? ?? ?? ??";
  std::string text;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) text += separator;
    text += fmt::format("{:02X}", data[i]);
  }
  return text;
}

std::string ChrDump(ByteView data, std::string_view separator) {
  std::string text;
  for (size_t i = 0; i < data.size(); ++i) {
    if (i > 0) text += separator;
    const uint8_t byte = data[i];
    text += (byte >= 32 && byte <= 126) ? static_cast<char>(byte) : '.';
  }
  return text;
}

PageDump MakePageDump(int page, ByteView data, std::string_view label) {
  PageDump dump;
  // Two digits are a minimum, not a limit: page 4 gives "[04]", page 256 would give "[100]".
  dump.page = fmt::format("[{:02X}]", page);
  dump.data = HexDump(data, " ");
  dump.info = label.empty() ? fmt::format("|{}|", ChrDump(data, ""))
                            : fmt::format("({})", label);
  return dump;
}

}  // namespace ostrel::nfc
