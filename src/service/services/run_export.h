// Runs written out for an export: CSV with one line per run, or a JSON array
// of the run resources the run list gives. An export reads the run store
// batch by batch and gives its text a batch at a time, so it never holds
// more than one batch of runs, however many are stored.
#ifndef OSTREL_SERVICE_SERVICES_RUN_EXPORT_H_
#define OSTREL_SERVICE_SERVICES_RUN_EXPORT_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "service/models/job_run.h"
#include "service/models/translate.h"
#include "service/repositories/job_run_repository.h"

namespace ostrel::service {

enum class RunExportFormat { kCsv, kJson };

// Runs read per batch.
inline constexpr size_t kRunExportBatch = 256;

// Appends `field` as one CSV field (RFC 4180): in double quotes, with its
// quotes doubled, when it holds a comma, a double quote, CR or LF. A field
// that starts with "=", "+", "-", "@", a tab or CR gets a leading "'" first,
// so that a spreadsheet shows it as text instead of running it as a formula
// (texts read from tags and names typed by users reach the file).
void AppendCsvField(std::string& out, std::string_view field);
// The fields separated by commas, then CRLF.
void AppendCsvRecord(std::string& out, std::span<const std::string> fields);

// The export's columns, in the order of RunCsvFields.
std::span<const std::string_view> RunCsvColumns();
// One run's fields: the time, the reader, the job, the tag's UID, its
// product, the run's status, its steps ("command (status): message" each,
// the messages translated, separated by " | "), and the first record's text
// or address of its first NDEF write or read.
std::vector<std::string> RunCsvFields(const JobRun& run,
                                      const TranslateFunc& translate);
// The text of a text record, or the address of a URL, URI or smart poster
// record, first in the message a write_ndef step wrote or a read_ndef step
// read; empty for other steps and records.
std::string StepNdefText(const StepResult& result);

// The text of one export, part by part.
class RunExport {
 public:
  virtual ~RunExport() = default;

  virtual RunExportFormat Format() const = 0;
  // Appends the next part to `out`: the first part starts with the CSV
  // header or the JSON array's "[", each part holds one batch of runs, and
  // the last ends the array. True while more is to come. Fails when the
  // store fails; the text given so far is then cut short.
  virtual Result<bool> Next(std::string& out) = 0;
};

// The runs of `scan` in creation order, their step messages translated with
// `translate`.
std::unique_ptr<RunExport> NewRunExport(
    std::shared_ptr<const JobRunRepository> repo, JobRunScan scan,
    RunExportFormat format, TranslateFunc translate,
    size_t batch = kRunExportBatch);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_RUN_EXPORT_H_
