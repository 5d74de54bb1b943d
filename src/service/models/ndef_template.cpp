/*
 * Checks and fills in the placeholders of write_ndef texts. Split cuts a text into literal and
 * placeholder pieces, and checking, rendering and column listing all start from those pieces, so
 * they agree on what a placeholder is. The record functions turn a record into JSON, walk the
 * strings under "data" with ForEachString and apply the matching text function. Rendering then
 * decodes the filled JSON back into a record. Errors pass up as results, and the record functions
 * add the record's number, counted from 1.
 */
#include "service/models/ndef_template.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace ostrel::service {
namespace {

constexpr std::string_view kRowPrefix = "row.";
constexpr int kMaxCounterWidth = 18;

// One piece of a template: literal text, or a placeholder's name.
struct Piece {
  bool placeholder = false;
  std::string text;
};

// Splits a template into literal text and placeholders; "{{" and "}}" are
// literal braces, a lone "}" is itself.
Result<std::vector<Piece>> Split(std::string_view text) {
  // Literal text gathers in `literal` until a placeholder or the end of the text flushes it.
  // "a{{b{uid}" gives the literal "a{b" and then the placeholder "uid".
  std::vector<Piece> pieces;
  std::string literal;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') ++i;
      literal.push_back('}');
      continue;
    }
    if (c != '{') {
      literal.push_back(c);
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      literal.push_back('{');
      ++i;
      continue;
    }
    // The search stops at either brace, so a placeholder cannot contain one: "{a{b}" fails just as
    // "{uid" does. The position in the error is that of the opening brace, counted from 1.
    const size_t end = text.find_first_of("{}", i + 1);
    if (end == std::string_view::npos || text[end] != '}') {
      return Fail("Placeholder left open at character {}", i + 1);
    }
    // The pending literal goes in before the placeholder to keep the text's order. The clear is
    // needed because a moved-from string has unspecified contents.
    if (!literal.empty()) pieces.push_back({false, std::move(literal)});
    literal.clear();
    pieces.push_back({true, std::string(text.substr(i + 1, end - i - 1))});
    // Leaves i on the closing brace, which the loop's increment then steps over.
    i = end;
  }
  if (!literal.empty()) pieces.push_back({false, std::move(literal)});
  return pieces;
}

// The width of {counter:NN}; none for {counter}; fails on other suffixes.
Result<std::optional<int>> CounterWidth(std::string_view name) {
  if (name == "counter") return std::optional<int>();
  // Callers must have checked IsCounter first: substr throws when the name is shorter than the
  // prefix. For "counter:06" the digits are "06", read as the decimal width 6.
  std::string_view digits = name.substr(std::string_view("counter:").size());
  int width = 0;
  auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), width);
  // from_chars accepts a valid start and ignores the rest, so the end pointer is compared too:
  // "6x" would otherwise pass as 6. "counter:" fails as empty, and a number too large for an int
  // fails through the error code.
  if (digits.empty() || error != std::errc() ||
      end != digits.data() + digits.size() || width < 1 ||
      width > kMaxCounterWidth) {
    return Fail("Placeholder {{{}}}: the counter's width is 1 to {} digits",
                name, kMaxCounterWidth);
  }
  return std::optional<int>(width);
}

bool IsCounter(std::string_view name) {
  return name == "counter" || name.starts_with("counter:");
}

// Checks one placeholder's name.
Status CheckName(std::string_view name,
                 const std::vector<std::string>* columns) {
  if (name == "uid" || name == "date") return Ok();
  if (IsCounter(name)) {
    auto width = CounterWidth(name);
    if (!width) return Fail(width.error());
    return Ok();
  }
  if (name.starts_with(kRowPrefix)) {
    const std::string column(name.substr(kRowPrefix.size()));
    if (column.empty()) return Fail("Placeholder {{row.}} names no column");
    // Without a column list a name cannot be checked here; a column that is missing then shows up
    // in ColumnText when the run renders.
    if (columns != nullptr &&
        std::find(columns->begin(), columns->end(), column) == columns->end()) {
      return Fail("Placeholder {{{}}}: the rows have no column \"{}\"", name,
                  column);
    }
    return Ok();
  }
  return Fail(
      "Unknown placeholder {{{}}}: uid, counter, counter:06, date or "
      "row.NAME",
      name);
}

Result<std::string> ColumnText(const nlohmann::json& row,
                               const std::string& column) {
  auto it = row.find(column);
  if (!row.is_object() || it == row.end()) {
    return Fail("The row has no column \"{}\"", column);
  }
  // Strings go in without JSON quotes and null becomes empty text. Numbers and booleans take their
  // JSON form, so true is written as "true".
  switch (it->type()) {
    case nlohmann::json::value_t::string:
      return it->get<std::string>();
    case nlohmann::json::value_t::null:
      return std::string();
    case nlohmann::json::value_t::object:
    case nlohmann::json::value_t::array:
      return Fail("Column \"{}\" holds no text", column);
    default:
      return DumpJson(*it);
  }
}

// Upper-case hexadecimal without separators.
std::string UidText(ByteView uid) {
  std::string text;
  for (uint8_t byte : uid) text += fmt::format("{:02X}", byte);
  return text;
}

Result<std::string> Value(std::string_view name, const TemplateValues& values) {
  if (name == "uid") return UidText(values.uid);
  if (name == "date") return values.date;
  if (IsCounter(name)) {
    auto width = CounterWidth(name);
    if (!width) return Fail(width.error());
    if (!*width) return std::to_string(values.counter);
    // The inner braces take the width from the second argument. It is a minimum: with width 6,
    // counter 7 gives "000007", while 1234567 is written in full.
    return fmt::format("{:0{}}", values.counter, **width);
  }
  if (name.starts_with(kRowPrefix)) {
    const std::string column(name.substr(kRowPrefix.size()));
    if (values.row == nullptr) {
      return Fail("Placeholder {{{}}}: the job has no rows", name);
    }
    return ColumnText(*values.row, column);
  }
  return Fail("Unknown placeholder {{{}}}", name);
}

// Applies `each` to every string inside a JSON value.
template <typename Each>
Status ForEachString(ndef::Json& value, const Each& each) {
  // Replaces strings in place and descends into arrays and object values; object keys, numbers and
  // other values stay as they are. The first failure ends the walk with earlier strings already
  // replaced, so callers pass a JSON copy they can discard.
  if (value.is_string()) {
    auto replaced = each(value.get<std::string>());
    if (!replaced) return Fail(replaced.error());
    value = std::move(*replaced);
    return Ok();
  }
  if (value.is_object() || value.is_array()) {
    for (auto& item : value) {
      if (Status status = ForEachString(item, each); !status) return status;
    }
  }
  return Ok();
}

}  // namespace

Status CheckTemplate(std::string_view text,
                     const std::vector<std::string>* columns) {
  auto pieces = Split(text);
  if (!pieces) return Fail(pieces.error());
  for (const Piece& piece : *pieces) {
    if (!piece.placeholder) continue;
    if (Status checked = CheckName(piece.text, columns); !checked) {
      return checked;
    }
  }
  return Ok();
}

Result<std::string> RenderTemplate(std::string_view text,
                                   const TemplateValues& values) {
  auto pieces = Split(text);
  if (!pieces) return Fail(pieces.error());
  std::string out;
  for (const Piece& piece : *pieces) {
    if (!piece.placeholder) {
      out += piece.text;
      continue;
    }
    auto value = Value(piece.text, values);
    if (!value) return Fail(value.error());
    // The filled-in value is appended as it is and not split again, so braces inside a row's text
    // stay plain text.
    out += *value;
  }
  return out;
}

// Names come in order of first use, without repeats. A text that does not split gives an empty
// list rather than an error, so CheckTemplate is the call that reports it.
std::vector<std::string> TemplateColumns(std::string_view text) {
  std::vector<std::string> columns;
  auto pieces = Split(text);
  if (!pieces) return columns;
  for (const Piece& piece : *pieces) {
    if (piece.placeholder && piece.text.starts_with(kRowPrefix)) {
      std::string column = piece.text.substr(kRowPrefix.size());
      if (std::find(columns.begin(), columns.end(), column) == columns.end()) {
        columns.push_back(std::move(column));
      }
    }
  }
  return columns;
}

Status CheckRecordTemplates(
    const std::vector<ndef::NdefRecordResource>& records,
    const std::vector<std::string>* columns) {
  for (size_t i = 0; i < records.size(); ++i) {
    ndef::Json json = records[i].ToJson();
    Status checked = ForEachString(
        json["data"], [&](std::string text) -> Result<std::string> {
          if (Status ok = CheckTemplate(text, columns); !ok) {
            return Fail(ok.error());
          }
          // ForEachString needs a replacement, so the checked text is handed back unchanged.
          return text;
        });
    if (!checked) return Fail(checked.error().Wrap("Record {1}: {0}", i + 1));
  }
  return Ok();
}

Result<std::vector<ndef::NdefRecord>> RenderRecords(
    const std::vector<ndef::NdefRecordResource>& records,
    const TemplateValues& values) {
  std::vector<ndef::NdefRecord> rendered;
  rendered.reserve(records.size());
  for (size_t i = 0; i < records.size(); ++i) {
    // The filling works on a fresh JSON copy, which leaves the templates in `records` intact for
    // the next run.
    ndef::Json json = records[i].ToJson();
    Status filled = ForEachString(json["data"], [&](const std::string& text) {
      return RenderTemplate(text, values);
    });
    if (!filled) return Fail(filled.error().Wrap("Record {1}: {0}", i + 1));
    // Decoding happens after filling because the values can break a record whose template passed
    // CheckRecordTemplates.
    auto resource = ndef::NdefRecordResource::FromJson(json);
    if (!resource) {
      return Fail(resource.error().Wrap("Record {1}: {0}", i + 1));
    }
    auto record = resource->ToNdefRecord();
    if (!record) return Fail(record.error().Wrap("Record {1}: {0}", i + 1));
    rendered.push_back(std::move(*record));
  }
  return rendered;
}

// Collects the columns across the records without repeats. The walk's status is dropped because
// its callback returns the text and has no failing path.
std::vector<std::string> RecordColumns(
    const std::vector<ndef::NdefRecordResource>& records) {
  std::vector<std::string> columns;
  for (const auto& record : records) {
    ndef::Json json = record.ToJson();
    (void)ForEachString(
        json["data"], [&](std::string text) -> Result<std::string> {
          for (std::string& column : TemplateColumns(text)) {
            if (std::find(columns.begin(), columns.end(), column) ==
                columns.end()) {
              columns.push_back(std::move(column));
            }
          }
          return text;
        });
  }
  return columns;
}

}  // namespace ostrel::service
