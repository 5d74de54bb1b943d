// A reader of vCard text (RFC 6350, and the 3.0 and 2.1 forms phones still
// write) as far as contact records need it: content lines with their folding,
// groups, parameters, escaped characters and structured values.
#ifndef OSTREL_NDEF_VCARD_READER_H_
#define OSTREL_NDEF_VCARD_READER_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace ostrel::ndef {

struct VcardParam {
  std::string name;                 // upper case
  std::vector<std::string> values;  // unquoted, split at commas
};

struct VcardProperty {
  std::string group;  // "item1" of "item1.EMAIL", else empty
  std::string name;   // upper case
  std::vector<VcardParam> params;
  std::string value;  // as written, escapes intact

  // The TYPE values in lower case, from every TYPE parameter (and from the
  // bare "HOME;VOICE" form of older vCards).
  std::vector<std::string> Types() const;
  bool HasType(std::string_view type) const;
  // The PREF parameter (1 is most preferred), or 101 when there is none.
  int Pref() const;
  // The value with its escapes resolved ("\n" and "\N" give a line break,
  // "\\", "\," and "\;" give the character; other backslashes stay).
  std::string Text() const;
  // The value split at unescaped ";" into its components, each unescaped.
  std::vector<std::string> Components() const;
};

struct Vcard {
  std::vector<VcardProperty> properties;  // BEGIN and END excluded

  // The first property of that name (upper case), or null.
  const VcardProperty* First(std::string_view name) const;
  // The property of that name with the lowest PREF, the first one on ties.
  const VcardProperty* Preferred(std::string_view name) const;
  std::vector<const VcardProperty*> All(std::string_view name) const;
};

// Reads the first vCard of `text`: BEGIN:VCARD, content lines, END:VCARD.
// Lines may end in CRLF or LF; a line that starts with a blank or a tab
// continues the previous one. Fails when the text does not start with
// BEGIN:VCARD (blank lines aside), a line has no ":" or a property name, or
// END:VCARD is missing.
Result<Vcard> ReadVcard(std::string_view text);

}  // namespace ostrel::ndef

#endif  // OSTREL_NDEF_VCARD_READER_H_
