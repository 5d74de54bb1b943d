#include "service/models/job.h"

#include <fmt/format.h>

#include "service/models/commands.h"
#include "service/models/job_run.h"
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
  json["params"] = params ? params->ToJson() : OrderedJson(nullptr);
  return json;
}

Result<JobStep> JobStepResource::ToJobStep() const {
  JobStep step;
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
      .steps = {},
      .created_at = CreatedAtToString(created_at)};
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
  json["steps"] = ArrayOrNull(
      steps, [](const JobStepResource& step) { return step.ToJson(); });
  json["created_at"] = created_at;
  return json;
}

Result<Job> NewJob::ToJob(const std::string& adapter_id,
                          const std::string& adapter_name) const {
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
          .steps = {},
          .created_at = {}};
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
  if (Status s = fields.String("job_name", job.job_name); !s) {
    return Fail(s.error());
  }
  if (Status s = fields.Int("repeat", job.repeat); !s) return Fail(s.error());
  if (Status s = fields.Int("expire_after", job.expire_after); !s) {
    return Fail(s.error());
  }
  Result<const nlohmann::json*> steps = fields.Array("steps");
  if (!steps) return Fail(steps.error());
  if (*steps != nullptr) {
    for (const nlohmann::json& element : **steps) {
      Result<JobStepResource> step = JobStepResource::FromJson(element);
      if (!step) return Fail(step.error());
      job.steps.push_back(std::move(*step));
    }
  }
  if (job.job_name.empty()) return Fail(fields.Required("job_name"));
  if (job.expire_after == 0) return Fail(fields.Required("expire_after"));
  if (*steps == nullptr) return Fail(fields.Required("steps"));
  return job;
}

}  // namespace ostrel::service
