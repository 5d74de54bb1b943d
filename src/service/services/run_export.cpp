/*
 * Turns stored job runs into CSV or JSON text batch by batch, so an export holds one batch of runs
 * at a time instead of the whole result. Successive Next calls append to the caller's string and
 * move a cursor through the repository until a scan comes back empty. For CSV, a run is flattened
 * into one row of fields, with its NDEF text picked from the step results, and then escaped; for
 * JSON, the run's resource serializes itself. The started, done and first flags carry the state of
 * the document between calls, so one object produces one export.
 */
#include "service/services/run_export.h"

#include <array>
#include <utility>

#include "base/bytes.h"
#include "ndef/payload.h"
#include "service/models/commands.h"

namespace ostrel::service {
namespace {

// The order must match the list RunCsvFields returns, since header and rows are joined only by
// position.
constexpr std::array<std::string_view, 8> kColumns = {
    "time", "reader", "job", "tag_uid", "product", "status", "steps", "ndef"};

// Excel reads a file without it in the system's code page.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// A null payload fails every cast and ends as empty text, as does a record type not tested here;
// callers need no null check.
std::string RecordText(const ndef::NdefRecordPayload* payload) {
  if (const auto* text =
          dynamic_cast<const ndef::NdefRecordPayloadText*>(payload)) {
    return text->text;
  }
  if (const auto* url =
          dynamic_cast<const ndef::NdefRecordPayloadUrl*>(payload)) {
    return url->url;
  }
  if (const auto* uri =
          dynamic_cast<const ndef::NdefRecordPayloadUri*>(payload)) {
    return uri->uri;
  }
  if (const auto* poster =
          dynamic_cast<const ndef::NdefRecordPayloadPoster*>(payload)) {
    return poster->uri;
  }
  return {};
}

// A template's record as it was written in the job, placeholders and all.
std::string RecordText(const ndef::NdefRecordPayloadResource* resource) {
  if (const auto* text =
          dynamic_cast<const ndef::NdefRecordPayloadTextResource*>(resource)) {
    return text->text;
  }
  if (const auto* url =
          dynamic_cast<const ndef::NdefRecordPayloadUrlResource*>(resource)) {
    return url->url;
  }
  if (const auto* uri =
          dynamic_cast<const ndef::NdefRecordPayloadUriResource*>(resource)) {
    return uri->uri;
  }
  if (const auto* poster =
          dynamic_cast<const ndef::NdefRecordPayloadPosterResource*>(
              resource)) {
    return poster->uri;
  }
  return {};
}

class RunExportImpl final : public RunExport {
 public:
  RunExportImpl(std::shared_ptr<const JobRunRepository> repo, JobRunScan scan,
                RunExportFormat format, TranslateFunc translate, size_t batch)
      : repo_(std::move(repo)),
        scan_(std::move(scan)),
        format_(format),
        translate_(std::move(translate)),
        batch_(batch == 0 ? 1 : batch) {}

  RunExportFormat Format() const override { return format_; }

  // False means the end, yet the last call may still have appended text that belongs to the
  // output. With no runs at all, a JSON export gets "[" and "]" in one call that returns false.
  Result<bool> Next(std::string& out) override {
    if (done_) return false;
    if (!started_) {
      started_ = true;
      if (format_ == RunExportFormat::kCsv) {
        out += kUtf8Bom;
        const std::vector<std::string> header(kColumns.begin(), kColumns.end());
        AppendCsvRecord(out, header);
      } else {
        out += '[';
      }
    }
    Result<std::vector<JobRun>> runs = repo_->ScanBatch(scan_, cursor_, batch_);
    // Neither the cursor nor the done flag has changed here, so another call asks for the same
    // batch again, without a second header.
    if (!runs) return Fail(runs.error());
    if (runs->empty()) {
      if (format_ == RunExportFormat::kJson) out += ']';
      done_ = true;
      return false;
    }
    cursor_ = JobRunCursor::After(runs->back());
    for (const JobRun& run : *runs) {
      if (format_ == RunExportFormat::kCsv) {
        AppendCsvRecord(out, RunCsvFields(run, translate_));
        continue;
      }
      // The flag outlives the call because the array spans batches: runs a, b and then c come out
      // as "[a,b", ",c" and "]".
      if (!first_) out += ',';
      first_ = false;
      JobRunResource resource = run.ToResource();
      // The stored run's text cache would keep every exported run's text
      // in the store: the text is made here and dropped with the batch.
      resource.text = nullptr;
      resource.Translate(translate_);
      resource.AppendJson(out);
    }
    return true;
  }

 private:
  const std::shared_ptr<const JobRunRepository> repo_;
  const JobRunScan scan_;
  const RunExportFormat format_;
  const TranslateFunc translate_;
  const size_t batch_;
  JobRunCursor cursor_;
  bool started_ = false;
  bool done_ = false;
  bool first_ = true;
};

}  // namespace

// A leading formula character gets an apostrophe so that spreadsheets show the field as text; this
// also turns -5 into '-5. The apostrophe goes inside the quotes: =1,"a" becomes "'=1,""a""".
void AppendCsvField(std::string& out, std::string_view field) {
  const bool formula =
      !field.empty() &&
      (field.front() == '=' || field.front() == '+' || field.front() == '-' ||
       field.front() == '@' || field.front() == '\t' || field.front() == '\r');
  const bool quoted = field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quoted) out += '"';
  if (formula) out += '\'';
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  if (quoted) out += '"';
}

void AppendCsvRecord(std::string& out, std::span<const std::string> fields) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendCsvField(out, fields[i]);
  }
  out += "\r\n";
}

std::span<const std::string_view> RunCsvColumns() { return kColumns; }

// Only the first record of the message counts. Missing parameters or output, as well as an empty
// message, give empty text.
std::string StepNdefText(const StepResult& result) {
  if (result.command == Command::kWriteNdef) {
    const auto* params =
        dynamic_cast<const WriteNdefParams*>(result.params.get());
    if (params == nullptr) return {};
    // The flag decides which list is read; a template yields its text with the placeholders
    // unfilled.
    if (params->is_template) {
      if (params->templates.empty()) return {};
      return RecordText(params->templates.front().data.get());
    }
    if (params->message.empty()) return {};
    return RecordText(params->message.front().data.get());
  }
  if (result.command == Command::kReadNdef) {
    const auto* output =
        dynamic_cast<const ReadNdefOutput*>(result.output.get());
    if (output == nullptr || output->ndef.message.empty()) return {};
    return RecordText(output->ndef.message.front().data.get());
  }
  return {};
}

std::vector<std::string> RunCsvFields(const JobRun& run,
                                      const TranslateFunc& translate) {
  std::string steps;
  std::string ndef;
  bool ndef_found = false;
  for (const StepResult& result : run.results) {
    if (!steps.empty()) steps += " | ";
    steps += ToString(result.command);
    steps += " (";
    steps += ToString(result.status);
    steps += "): ";
    steps += translate ? translate(result.message) : result.message;
    if (!ndef_found && (result.command == Command::kWriteNdef ||
                        result.command == Command::kReadNdef)) {
      // Set even when the text turns out empty, so the first NDEF step decides the column and a
      // later one never replaces it.
      ndef_found = true;
      ndef = StepNdefText(result);
    }
  }
  return {CreatedAtToString(run.created_at),
          run.adapter_name,
          run.job_name,
          HexSpacedUpper(run.tag.uid),
          run.tag.product,
          std::string(ToString(run.status)),
          std::move(steps),
          std::move(ndef)};
}

std::unique_ptr<RunExport> NewRunExport(
    std::shared_ptr<const JobRunRepository> repo, JobRunScan scan,
    RunExportFormat format, TranslateFunc translate, size_t batch) {
  return std::make_unique<RunExportImpl>(std::move(repo), std::move(scan),
                                         format, std::move(translate), batch);
}

}  // namespace ostrel::service
