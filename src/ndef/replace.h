// Text replacement shared by the payload conversions.
#ifndef OSTREL_NDEF_REPLACE_H_
#define OSTREL_NDEF_REPLACE_H_

#include <string>
#include <string_view>

namespace ostrel::ndef {

// Replaces every occurrence of `from` (not empty) in `text` with `to`.
inline std::string ReplaceAll(std::string_view text, std::string_view from,
                              std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t found = text.find(from, pos);
    if (found == std::string_view::npos) break;
    out.append(text.substr(pos, found - pos));
    out.append(to);
    pos = found + from.size();
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace ostrel::ndef

#endif  // OSTREL_NDEF_REPLACE_H_
