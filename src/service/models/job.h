// Jobs: ordered lists of step commands that run on every tag presented to
// one reader.
#ifndef OSTREL_SERVICE_MODELS_JOB_H_
#define OSTREL_SERVICE_MODELS_JOB_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "service/models/command.h"
#include "service/models/enums.h"
#include "service/models/json.h"
#include "service/models/list_resource.h"
#include "service/models/time_text.h"
#include "service/models/translate.h"

namespace ostrel::service {

struct JobStepResource;
struct JobResource;
struct JobRun;
struct StepResult;

struct JobStep {
  Command command = Command::kUnknown;
  // Null when the step has no parameters.
  CommandParamsPtr params;

  // The command's text and the parameters' resource (null when absent).
  JobStepResource ToResource() const;
  // A result holding the step's command and parameters, nothing else.
  StepResult ToStepResult() const;
  // The parameters as `Params`, the record of the step's command; null when
  // the step has none or they are of another command.
  template <typename Params>
  const Params* ParamsAs() const {
    return dynamic_cast<const Params*>(params.get());
  }

  friend bool operator==(const JobStep&, const JobStep&) = default;
};

// {"command", "params"}; "params" is null when absent.
struct JobStepResource {
  std::string command;
  CommandParamsResourcePtr params;

  OrderedJson ToJson() const;
  // The command parsed (unknown gives 0) and the parameters converted; their
  // error is returned unchanged.
  Result<JobStep> ToJobStep() const;
  // The parameters' resource as `Resource`, the resource of the step's
  // command; null when the step has none or they are of another command.
  template <typename Resource>
  const Resource* ParamsAs() const {
    return dynamic_cast<const Resource*>(params.get());
  }

  // Decodes one step from JSON. The checks, in order: a "command" string, a
  // known command name, a "params" key (null counts as present), parameters
  // that decode into the command's resource, and the command's own check of
  // them. The first failure is the error.
  static Result<JobStepResource> FromJson(const nlohmann::json& value);
  // The same from JSON text; a syntax error is returned as the reader gives
  // it.
  static Result<JobStepResource> Parse(std::string_view text);
};

struct Job {
  std::string job_id;
  std::string job_name;
  JobStatus status = JobStatus::kUnknown;
  std::string adapter_id;
  std::string adapter_name;
  // The job finishes after this many successful runs; 0 or less: never.
  int64_t repeat = 0;
  int64_t total_runs = 0;
  int64_t success_runs = 0;
  int64_t error_runs = 0;
  // Kept and shown; nothing acts on it.
  int64_t expire_after = 0;
  // The job stops as an error after this many failed runs in a row; 0: never.
  int64_t max_errors = 0;
  // Failed runs since the last successful one.
  int64_t errors_in_row = 0;
  std::vector<JobStep> steps;
  TimePoint created_at;
  // The reader signals each run's outcome with its LED and buzzer.
  bool feedback = false;
  // The data rows of a template job: JSON objects, run by run; null when
  // the job has none. Each successful run takes the next one, and the job
  // finishes when they run out. Shared, as jobs are copied often.
  std::shared_ptr<const std::vector<nlohmann::json>> rows = nullptr;

  // The number of rows; 0 when the job has none.
  int64_t RowCount() const {
    return rows ? static_cast<int64_t>(rows->size()) : 0;
  }
  // The row of the next successful run, or null (no rows, or none left).
  const nlohmann::json* NextRow() const;

  JobResource ToResource() const;
  // A new run of this job: a new ID, status started, no tag, one empty
  // result per step, created now.
  JobRun ToJobRun() const;

  friend bool operator==(const Job&, const Job&) = default;
};

// {"job_id", "kind", "href", "job_name", "status", "adapter_id",
// "adapter_name", "repeat", "total_runs", "success_runs", "error_runs",
// "expire_after", "max_errors", "errors_in_row", "steps", "created_at",
// "feedback", "row_count"}; "steps" is null when empty. The rows themselves
// are not shown: there may be thousands.
struct JobResource {
  std::string job_id;
  std::string kind;
  std::string href;
  std::string job_name;
  std::string status;
  std::string adapter_id;
  std::string adapter_name;
  int64_t repeat = 0;
  int64_t total_runs = 0;
  int64_t success_runs = 0;
  int64_t error_runs = 0;
  int64_t expire_after = 0;
  int64_t max_errors = 0;
  int64_t errors_in_row = 0;
  std::vector<JobStepResource> steps;
  std::string created_at;
  bool feedback = false;
  int64_t row_count = 0;

  OrderedJson ToJson() const;
  // Jobs carry no message keys; nothing changes.
  void Translate(const TranslateFunc&) {}
};

using JobListResource = ListResource<JobResource>;

// The message keys of the reason a job was stopped after failed runs: one
// for a single failed run, one for several, whose text holds "{count}".
inline constexpr char kJobStoppedAfterError[] = "S_JOB_STOPPED_AFTER_ERROR";
inline constexpr char kJobStoppedAfterErrors[] = "S_JOB_STOPPED_AFTER_ERRORS";

// The reason a job was stopped after `failed_runs` failed runs in a row, in
// the language of `translate`; in English when it has no text for it.
std::string JobErrorReason(int64_t failed_runs, const TranslateFunc& translate);

// The data of a "job_error" event: the job's resource as it was stopped, and
// one more key, "reason", a sentence saying why. The sentence is written in
// English until the resource is translated.
struct JobErrorResource {
  JobResource job;
  // The failed runs in a row that stopped the job.
  int64_t failed_runs = 0;
  std::string reason;

  explicit JobErrorResource(JobResource job_resource);

  OrderedJson ToJson() const;
  // Writes the reason in the language of `translate`; in English when it
  // has no text for it.
  void Translate(const TranslateFunc& translate);
};

// The most data rows a job may carry.
inline constexpr size_t kMaxJobRows = 10000;

// The body of a request that creates a job.
struct NewJob {
  std::string job_name;
  int64_t repeat = 0;
  int64_t expire_after = 0;
  // 0: no limit; a negative count is refused by ToJob.
  int64_t max_errors = 0;
  std::vector<JobStepResource> steps;
  bool feedback = false;
  // Null when the request has none.
  std::shared_ptr<const std::vector<nlohmann::json>> rows = nullptr;

  // A new pending job of the given adapter: a new ID, counters 0, the steps
  // converted in order (the first failure is the error), created now. A
  // negative max_errors is an error too.
  Result<Job> ToJob(const std::string& adapter_id,
                    const std::string& adapter_name) const;

  // Decodes a request body: "job_name" (required, not empty), "repeat",
  // "expire_after" (required, not 0), "max_errors", "steps" (required, not
  // null; an empty array passes; each element decoded as a job step),
  // "feedback", "rows" (objects, at most kMaxJobRows; the {row.NAME}
  // columns of the template steps must be in the first). Unknown keys are
  // ignored.
  static Result<NewJob> FromJson(const nlohmann::json& value);
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_JOB_H_
