/*
 * Reads a contact card in stages: the text is unfolded into logical lines, each line is parsed
 * into a property, and ReadVcard collects the properties between BEGIN and END. Values are stored
 * with their escapes intact, because Components can only tell a separating semicolon from an
 * escaped one in the raw form; Text and Components resolve them on request. First, Preferred and
 * All return pointers into the card's own list, so they hold only while the Vcard lives and that
 * list is not changed.
 */
#include "ndef/vcard_reader.h"

#include <algorithm>
#include <cctype>

#include "base/text.h"

namespace ostrel::ndef {
namespace {

std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::toupper(static_cast<uint8_t>(c)));
  return out;
}

bool IsNameChar(char c) {
  return std::isalnum(static_cast<uint8_t>(c)) || c == '-' || c == '_';
}

// Joins folded lines: a physical line that starts with a blank or a tab
// continues the one before it, without that first character.
std::vector<std::string> UnfoldLines(std::string_view text) {
  // A UTF-8 byte order mark left in place would keep ParseLine from finding a name on the first
  // line.
  if (text.starts_with("\xef\xbb\xbf")) text.remove_prefix(3);
  std::vector<std::string> lines;
  size_t pos = 0;
  // With `<=`, text that ends in a line break yields one last empty line, which ReadVcard skips.
  // When no break is left, pos becomes size() + 1 and the loop ends.
  while (pos <= text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // "NOTE:ab" followed by " cd" becomes "NOTE:abcd". An indented first line has nothing to
    // continue and is kept as it is.
    if (!line.empty() && (line[0] == ' ' || line[0] == '\t') &&
        !lines.empty()) {
      lines.back().append(line.substr(1));
    } else {
      lines.emplace_back(line);
    }
    pos = end + 1;
  }
  return lines;
}

// Parses one content line: [group "."] name *(";" param) ":" value.
Result<VcardProperty> ParseLine(std::string_view line, size_t number) {
  VcardProperty property;
  size_t pos = 0;
  auto read_name = [&] {
    size_t start = pos;
    while (pos < line.size() && IsNameChar(line[pos])) ++pos;
    return line.substr(start, pos - start);
  };
  std::string_view name = read_name();
  // The first name proves to be a group only once a dot follows: "item1.EMAIL" gives group "item1"
  // and name "EMAIL".
  if (pos < line.size() && line[pos] == '.' && !name.empty()) {
    property.group = std::string(name);
    ++pos;
    name = read_name();
  }
  if (name.empty()) return Fail("vCard line {} has no property name", number);
  property.name = Upper(name);
  while (pos < line.size() && line[pos] == ';') {
    ++pos;
    std::string_view param_name = read_name();
    if (param_name.empty()) {
      return Fail("vCard line {} has a parameter without a name", number);
    }
    VcardParam param;
    if (pos < line.size() && line[pos] == '=') {
      param.name = Upper(param_name);
      ++pos;
      while (true) {
        std::string value;
        // Inside quotes a comma, semicolon or colon does not end the value, so the closing quote
        // is searched for directly.
        if (pos < line.size() && line[pos] == '"') {
          size_t close = line.find('"', pos + 1);
          if (close == std::string_view::npos) {
            return Fail("vCard line {} has an unterminated quoted parameter",
                        number);
          }
          value = std::string(line.substr(pos + 1, close - pos - 1));
          pos = close + 1;
        } else {
          size_t start = pos;
          while (pos < line.size() && line[pos] != ',' && line[pos] != ';' &&
                 line[pos] != ':') {
            ++pos;
          }
          value = std::string(line.substr(start, pos - start));
        }
        // A quoted value may itself list several values ("home,voice").
        size_t from = 0;
        while (true) {
          size_t comma = value.find(',', from);
          // Without a further comma the count is huge and substr stops at the end of the value.
          // TYPE="home,voice",pref yields "home", "voice" and "pref": this loop splits the quoted
          // part, the outer one steps to the next value.
          param.values.push_back(value.substr(from, comma - from));
          if (comma == std::string::npos) break;
          from = comma + 1;
        }
        if (pos < line.size() && line[pos] == ',') {
          ++pos;
          continue;
        }
        break;
      }
    } else {
      // Older vCards list types bare: "TEL;HOME;VOICE:...".
      param.name = "TYPE";
      param.values.emplace_back(param_name);
    }
    property.params.push_back(std::move(param));
  }
  if (pos >= line.size() || line[pos] != ':') {
    return Fail("vCard line {} has no ':' after the property name", number);
  }
  property.value = std::string(line.substr(pos + 1));
  return property;
}

}  // namespace

std::vector<std::string> VcardProperty::Types() const {
  std::vector<std::string> types;
  for (const auto& param : params) {
    if (param.name != "TYPE") continue;
    for (const auto& value : param.values) types.push_back(AsciiLower(value));
  }
  return types;
}

bool VcardProperty::HasType(std::string_view type) const {
  const auto types = Types();
  const std::string wanted = AsciiLower(type);
  return std::find(types.begin(), types.end(), wanted) != types.end();
}

int VcardProperty::Pref() const {
  // Preferences run from 1 to 100, so 101 sorts unmarked properties last.
  int pref = 101;
  for (const auto& param : params) {
    if (param.name == "PREF" && !param.values.empty()) {
      const std::string& text = param.values.front();
      // At most three digits keep std::stoi in range; other text is ignored.
      if (!text.empty() && text.size() <= 3 &&
          std::all_of(text.begin(), text.end(),
                      [](char c) { return c >= '0' && c <= '9'; })) {
        pref = std::min(pref, std::stoi(text));
      }
    }
  }
  // The older form TYPE=pref counts as preference 1.
  if (HasType("pref")) pref = std::min(pref, 1);
  return pref;
}

namespace {

// Resolves the escapes of one value; with `split` it also cuts the value at
// unescaped semicolons.
std::vector<std::string> Unescape(std::string_view value, bool split) {
  // Starting with one empty part means the result is never empty, which Text and callers that read
  // component 0 rely on.
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    // Escapes are handled before the split test, so "a\;b;c" gives "a;b" and "c". An unknown
    // escape or a trailing backslash falls through and is kept literally.
    if (c == '\\' && i + 1 < value.size()) {
      char next = value[i + 1];
      if (next == 'n' || next == 'N') {
        parts.back().push_back('\n');
        ++i;
        continue;
      }
      if (next == '\\' || next == ',' || next == ';') {
        parts.back().push_back(next);
        ++i;
        continue;
      }
    }
    if (split && c == ';') {
      parts.emplace_back();
      continue;
    }
    parts.back().push_back(c);
  }
  return parts;
}

}  // namespace

std::string VcardProperty::Text() const { return Unescape(value, false)[0]; }

std::vector<std::string> VcardProperty::Components() const {
  return Unescape(value, true);
}

const VcardProperty* Vcard::First(std::string_view name) const {
  for (const auto& property : properties) {
    if (property.name == name) return &property;
  }
  return nullptr;
}

const VcardProperty* Vcard::Preferred(std::string_view name) const {
  const VcardProperty* best = nullptr;
  int best_pref = 0;
  for (const auto& property : properties) {
    if (property.name != name) continue;
    int pref = property.Pref();
    // Strictly less, so the earliest property wins a tie.
    if (best == nullptr || pref < best_pref) {
      best = &property;
      best_pref = pref;
    }
  }
  return best;
}

std::vector<const VcardProperty*> Vcard::All(std::string_view name) const {
  std::vector<const VcardProperty*> out;
  for (const auto& property : properties) {
    if (property.name == name) out.push_back(&property);
  }
  return out;
}

Result<Vcard> ReadVcard(std::string_view text) {
  const auto lines = UnfoldLines(text);
  Vcard vcard;
  bool begun = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.empty()) continue;
    // The number counts lines after unfolding. One malformed line before END fails the whole card.
    auto property = ParseLine(line, i + 1);
    if (!property) return Fail(property.error());
    const bool is_card = Upper(property->value) == "VCARD";
    if (!begun) {
      if (property->name != "BEGIN" || !is_card) {
        return Fail("vCard text should start with BEGIN:VCARD");
      }
      begun = true;
      continue;
    }
    // Returns at the first END:VCARD, so text after it is not parsed. An END with another value is
    // stored like any property.
    if (property->name == "END" && is_card) return vcard;
    vcard.properties.push_back(std::move(*property));
  }
  if (!begun) return Fail("vCard text should start with BEGIN:VCARD");
  return Fail("vCard text has no END:VCARD");
}

}  // namespace ostrel::ndef
