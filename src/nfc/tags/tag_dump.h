// Memory dumps: one line of text per page of a tag.
#ifndef OSTREL_NFC_TAGS_TAG_DUMP_H_
#define OSTREL_NFC_TAGS_TAG_DUMP_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"

namespace ostrel::nfc {

// One page of a dump, as three texts.
struct PageDump {
  // The page number in brackets, two upper-case hex digits: "[29]".
  std::string page;
  // The page's four bytes: "04 00 00 FF"; "?? ?? ?? ??" without data.
  std::string data;
  // The page's label in parentheses, "(AUTH0)", or, for a page without one,
  // its bytes as characters between bars, "|abc.|".
  std::string info;

  friend bool operator==(const PageDump&, const PageDump&) = default;
};

// Pages in ascending order.
using TagDump = std::vector<PageDump>;

// Each byte as two upper-case hex digits with `separator` between bytes;
// "?? ?? ?? ??" when there is no data.
std::string HexDump(ByteView data, std::string_view separator);

// Each byte from 32 to 126 as itself, any other byte as "."; `separator`
// between characters.
std::string ChrDump(ByteView data, std::string_view separator);

// One dump line: the page number, HexDump(data, " "), and "(label)" when
// `label` is not empty, else "|ChrDump(data, "")|".
PageDump MakePageDump(int page, ByteView data, std::string_view label);

}  // namespace ostrel::nfc

#endif  // OSTREL_NFC_TAGS_TAG_DUMP_H_
