/*
 * Takes a job through its forms: a request body is decoded into a NewJob, which becomes a pending
 * Job with a fresh ID, which is shown as a resource and then as JSON. Commands and statuses are
 * enums inside a Job and text in its resource. Decoding and conversion stop at the first error and
 * return it, so no half-built job gets out. A Job also starts its runs and picks the data row for
 * the next one from its count of successes. The reason of a stopped job is a sentence rebuilt from
 * the failure count for each language.
 */
#include "service/models/job.h"

#include <fmt/format.h>

#include "service/models/commands.h"
#include "service/models/job_run.h"
#include "service/models/ndef_template.h"
#include "service/models/uuid.h"

namespace ostrel::service {

JobStepResource JobStep::ToResource() const {
  return JobStepResource{.command = std::string(ToString(command)),
                         .params = params ? params->ToResource() : nullptr};
}

StepResult JobStep::ToStepResult() const {
  StepResult result;
  result.command = command;
  result.params = params;
  return result;
}

OrderedJson JobStepResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["command"] = command;
  // The key is written even without parameters, because FromJson() refuses a step that lacks it,
  // while a null goes on to the parameter decoder.
  json["params"] = params ? params->ToJson() : OrderedJson(nullptr);
  return json;
}

Result<JobStep> JobStepResource::ToJobStep() const {
  JobStep step;
  // An unknown name is no error here but becomes kUnknown. FromJson() has already refused such
  // names, so this matters for resources filled in by other means.
  step.command = StringToCommand(command).value_or(Command::kUnknown);
  if (params) {
    Result<CommandParamsPtr> converted = params->ToParams();
    if (!converted) return Fail(converted.error());
    step.params = std::move(*converted);
  }
  return step;
}

Result<JobStepResource> JobStepResource::FromJson(const nlohmann::json& value) {
  if (!value.is_object()) {
    return Fail("json: cannot unmarshal {} into a job step object",
                JsonTypeName(value));
  }
  auto command_it = value.find("command");
  // A missing key and a value that is not a string give the same error. The type test also keeps
  // get_ref below from throwing.
  if (command_it == value.end() || !command_it->is_string()) {
    return Fail("Job step should have 'command' field");
  }
  const std::string& command_text = command_it->get_ref<const std::string&>();
  std::optional<Command> command = StringToCommand(command_text);
  if (!command) return Fail("Job step have not valid command name");
  auto params_it = value.find("params");
  if (params_it == value.end()) {
    return Fail("Job step should have 'params' field");
  }
  // The command must be known by now, since it decides which resource the parameters are decoded
  // into.
  Result<CommandParamsResourcePtr> params =
      DecodeCommandParams(*command, *params_it);
  if (!params) return Fail(params.error());
  return JobStepResource{.command = command_text, .params = std::move(*params)};
}

Result<JobStepResource> JobStepResource::Parse(std::string_view text) {
  Result<nlohmann::json> value = ParseJson(text);
  if (!value) return Fail(value.error());
  return FromJson(*value);
}

const nlohmann::json* Job::NextRow() const {
  // The count of successes is the index, so a failed run leaves its row for the next try. With 3
  // rows, success_runs 2 gives the third row and 3 gives null. The negative test comes before the
  // cast, which would turn -1 into a huge index.
  if (!rows || success_runs < 0 || success_runs >= RowCount()) return nullptr;
  return &(*rows)[static_cast<size_t>(success_runs)];
}

JobResource Job::ToResource() const {
  JobResource resource{
      .job_id = job_id,
      .kind = "Job",
      .href = fmt::format("/adapters/{}/jobs/{}", adapter_id, job_id),
      .job_name = job_name,
      .status = std::string(ToString(status)),
      .adapter_id = adapter_id,
      .adapter_name = adapter_name,
      .repeat = repeat,
      .total_runs = total_runs,
      .success_runs = success_runs,
      .error_runs = error_runs,
      .expire_after = expire_after,
      .max_errors = max_errors,
      .errors_in_row = errors_in_row,
      .steps = {},
      .created_at = CreatedAtToString(created_at),
      .feedback = feedback,
      .row_count = RowCount()};
  resource.steps.reserve(steps.size());
  for (const JobStep& step : steps) resource.steps.push_back(step.ToResource());
  return resource;
}

JobRun Job::ToJobRun() const {
  JobRun run{.run_id = NewUuid(),
             .job_id = job_id,
             .job_name = job_name,
             .status = JobRunStatus::kStarted,
             .adapter_id = adapter_id,
             .adapter_name = adapter_name,
             .tag = {},
             .results = {},
             .created_at = Now()};
  run.results.reserve(steps.size());
  // Results keep the order of the steps, so results[i] belongs to steps[i].
  for (const JobStep& step : steps) run.results.push_back(step.ToStepResult());
  return run;
}

OrderedJson JobResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["job_id"] = job_id;
  json["kind"] = kind;
  json["href"] = href;
  json["job_name"] = job_name;
  json["status"] = status;
  json["adapter_id"] = adapter_id;
  json["adapter_name"] = adapter_name;
  json["repeat"] = repeat;
  json["total_runs"] = total_runs;
  json["success_runs"] = success_runs;
  json["error_runs"] = error_runs;
  json["expire_after"] = expire_after;
  json["max_errors"] = max_errors;
  json["errors_in_row"] = errors_in_row;
  json["steps"] = ArrayOrNull(
      steps, [](const JobStepResource& step) { return step.ToJson(); });
  json["created_at"] = created_at;
  json["feedback"] = feedback;
  json["row_count"] = row_count;
  return json;
}

namespace {

// The reason's text when no catalogue has one.
std::string EnglishReason(std::string_view key) {
  // The plural text keeps its "{count}" here; JobErrorReason() fills it in, as it does for a
  // catalogue's text.
  return key == kJobStoppedAfterError
             ? "Stopped after a failed run"
             : "Stopped after {count} failed runs in a row";
}

}  // namespace

std::string JobErrorReason(int64_t failed_runs,
                           const TranslateFunc& translate) {
  // Exactly 1 takes the singular key; every other count, 0 included, takes the plural one.
  const std::string_view key =
      failed_runs == 1 ? kJobStoppedAfterError : kJobStoppedAfterErrors;
  // Without a translate function the key stands in for the text, which leads into the English
  // fallback below.
  std::string text = translate ? translate(key) : std::string(key);
  // A key without a text would read as the key: say it in English.
  if (text == key) text = EnglishReason(key);
  constexpr std::string_view kCount = "{count}";
  // Only the first "{count}" is replaced, and a text without one stays as it is. For 3 failed runs
  // the English text becomes "Stopped after 3 failed runs in a row".
  if (auto at = text.find(kCount); at != std::string::npos) {
    text.replace(at, kCount.size(), std::to_string(failed_runs));
  }
  return text;
}

// The count is read from the member `job`, not from the parameter, which has been moved from by
// then. This needs `job` to stay declared before `failed_runs`, as members are initialized in the
// order of their declaration.
JobErrorResource::JobErrorResource(JobResource job_resource)
    : job(std::move(job_resource)), failed_runs(job.errors_in_row) {
  Translate(EnglishReason);
}

OrderedJson JobErrorResource::ToJson() const {
  OrderedJson json = job.ToJson();
  json["reason"] = reason;
  return json;
}

// Starts from the count, not from the present sentence, so it can be called again for another
// language.
void JobErrorResource::Translate(const TranslateFunc& translate) {
  reason = JobErrorReason(failed_runs, translate);
}

Result<Job> NewJob::ToJob(const std::string& adapter_id,
                          const std::string& adapter_name) const {
  // FromJson() does not check the sign, so a request with a negative count gets as far as this and
  // fails before an ID is made.
  if (max_errors < 0) {
    return Fail("Field 'max_errors' should be 0 or more, not {}", max_errors);
  }
  // The rows are shared with this NewJob through the pointer, not copied. The steps and the
  // creation time are filled in below, once the steps have been converted.
  Job job{.job_id = NewUuid(),
          .job_name = job_name,
          .status = JobStatus::kPending,
          .adapter_id = adapter_id,
          .adapter_name = adapter_name,
          .repeat = repeat,
          .total_runs = 0,
          .success_runs = 0,
          .error_runs = 0,
          .expire_after = expire_after,
          .max_errors = max_errors,
          .errors_in_row = 0,
          .steps = {},
          .created_at = {},
          .feedback = feedback,
          .rows = rows};
  job.steps.reserve(steps.size());
  for (const JobStepResource& resource : steps) {
    Result<JobStep> step = resource.ToJobStep();
    if (!step) return Fail(step.error());
    job.steps.push_back(std::move(*step));
  }
  job.created_at = Now();
  return job;
}

Result<NewJob> NewJob::FromJson(const nlohmann::json& value) {
  if (!value.is_object()) {
    return Fail("json: cannot unmarshal {} into a job object",
                JsonTypeName(value));
  }
  JsonFieldReader fields(value, kRequestFieldStyle);
  NewJob job;
  // The order of the checks decides which error the client sees. The fields up to "steps" are
  // decoded before the required ones are tested, so a body with an empty name and a broken step is
  // told of the step.
  if (Status s = fields.String("job_name", job.job_name); !s) {
    return Fail(s.error());
  }
  if (Status s = fields.Int("repeat", job.repeat); !s) return Fail(s.error());
  if (Status s = fields.Int("expire_after", job.expire_after); !s) {
    return Fail(s.error());
  }
  if (Status s = fields.Int("max_errors", job.max_errors); !s) {
    return Fail(s.error());
  }
  Result<const nlohmann::json*> steps = fields.Array("steps");
  if (!steps) return Fail(steps.error());
  // A null pointer means that no array was given and is refused further down; an empty array just
  // adds no steps.
  if (*steps != nullptr) {
    for (const nlohmann::json& element : **steps) {
      Result<JobStepResource> step = JobStepResource::FromJson(element);
      if (!step) return Fail(step.error());
      job.steps.push_back(std::move(*step));
    }
  }
  if (job.job_name.empty()) return Fail(fields.Required("job_name"));
  // An explicit 0 cannot be told from a missing field, as both leave the default, so both are
  // refused. A negative value passes this test.
  if (job.expire_after == 0) return Fail(fields.Required("expire_after"));
  if (*steps == nullptr) return Fail(fields.Required("steps"));
  if (Status s = fields.Bool("feedback", job.feedback); !s) {
    return Fail(s.error());
  }
  Result<const nlohmann::json*> rows = fields.Array("rows");
  if (!rows) return Fail(rows.error());
  // An empty array counts as no rows and leaves job.rows null. Rows that are set are therefore
  // never empty, which the call of front() below relies on.
  if (*rows != nullptr && !(*rows)->empty()) {
    // Tested before the copy, so that an oversized request costs no further memory for its rows.
    if ((*rows)->size() > kMaxJobRows) {
      return Fail("Field 'rows' holds {} rows, more than {}", (*rows)->size(),
                  kMaxJobRows);
    }
    auto list = std::make_shared<std::vector<nlohmann::json>>();
    list->reserve((*rows)->size());
    for (size_t i = 0; i < (*rows)->size(); ++i) {
      const nlohmann::json& row = (**rows)[i];
      if (!row.is_object()) {
        // Rows are counted from 1 in the message: index 0 is "Row 1".
        return Fail("Row {} of 'rows' should be an object, not {}", i + 1,
                    JsonTypeName(row));
      }
      list->push_back(row);
    }
    job.rows = std::move(list);
  }
  // A column that the rows do not have fails here, before any tag is
  // touched; a row that lacks a column the first one has fails its run.
  std::vector<std::string> columns;
  // Without rows the list stays empty, and the templates are still checked against it.
  if (job.rows) {
    for (const auto& [key, value] : job.rows->front().items()) {
      columns.push_back(key);
    }
  }
  for (size_t i = 0; i < job.steps.size(); ++i) {
    // Null for a step of another command or one without parameters; a write whose message is no
    // template has no columns to check either.
    const auto* write = job.steps[i].ParamsAs<WriteNdefParamsResource>();
    if (write == nullptr || !write->is_template) continue;
    if (Status checked = CheckRecordTemplates(write->message, &columns);
        !checked) {
      return Fail(checked.error().Wrap("Step {1}: {0}", i + 1));
    }
  }
  return job;
}

}  // namespace ostrel::service
