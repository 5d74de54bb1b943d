// Templates: the text fields of a write_ndef step's records with
// placeholders that each run fills in, so that every tag of a batch gets data
// of its own.
//
// Placeholders, in braces:
//   {uid}          the tag's UID, upper-case hexadecimal without separators
//   {counter}      the job's successful runs so far, plus one
//   {counter:06}   the same, padded with zeros to 6 digits (1 to 18)
//   {date}         the run's date, UTC, as 2026-12-16
//   {row.NAME}     the column NAME of the run's data row
// "{{" and "}}" stand for a literal brace. Only steps that ask for it are
// templates: elsewhere braces are text like any other.
#ifndef OSTREL_SERVICE_MODELS_NDEF_TEMPLATE_H_
#define OSTREL_SERVICE_MODELS_NDEF_TEMPLATE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "ndef/ndef.h"
#include "service/models/json.h"

namespace ostrel::service {

// What a run fills in.
struct TemplateValues {
  Bytes uid;
  int64_t counter = 1;
  std::string date;  // YYYY-MM-DD
  // an object, or none when the job has no rows
  const nlohmann::json* row = nullptr;
};

// Checks a text's placeholders without filling them in: an unknown
// placeholder, a brace left open or a bad counter width fails with a message
// that names it. `columns` lists the columns a {row.NAME} may name; none
// (nullptr) accepts any name.
Status CheckTemplate(std::string_view text,
                     const std::vector<std::string>* columns = nullptr);

// The text with its placeholders filled in. A column missing from the row,
// a {row.NAME} without a row, and a column that holds an object or an array
// fail.
Result<std::string> RenderTemplate(std::string_view text,
                                   const TemplateValues& values);

// The names of the columns that a text's {row.NAME} placeholders use.
std::vector<std::string> TemplateColumns(std::string_view text);

// The same over every text of records: each string inside the "data" of each
// record resource is a template. The rendered records are decoded again, so
// a rendering that makes a record invalid (a bad address, say) fails here,
// before anything is written.
Status CheckRecordTemplates(
    const std::vector<ndef::NdefRecordResource>& records,
    const std::vector<std::string>* columns = nullptr);
Result<std::vector<ndef::NdefRecord>> RenderRecords(
    const std::vector<ndef::NdefRecordResource>& records,
    const TemplateValues& values);
std::vector<std::string> RecordColumns(
    const std::vector<ndef::NdefRecordResource>& records);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_NDEF_TEMPLATE_H_
