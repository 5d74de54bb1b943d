#include "service/models/job_run.h"

#include <fmt/format.h>

namespace ostrel::service {

StepResultResource StepResult::ToResource() const {
  return StepResultResource{.command = std::string(ToString(command)),
                            .params = params ? params->ToResource() : nullptr,
                            .output = output ? output->ToResource() : nullptr,
                            .status = std::string(ToString(status)),
                            .message = message,
                            .error = error};
}

OrderedJson StepResultResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["command"] = command;
  json["params"] = params ? params->ToJson() : OrderedJson(nullptr);
  json["output"] = output ? output->ToJson() : OrderedJson(nullptr);
  json["status"] = status;
  json["message"] = message;
  if (!error.empty()) json["error"] = error;
  return json;
}

Result<StepResult> StepResultResource::ToStepResult() const {
  StepResult result;
  if (params) {
    Result<CommandParamsPtr> converted = params->ToParams();
    if (!converted) return Fail(converted.error());
    result.params = std::move(*converted);
  }
  if (output) {
    Result<CommandOutputPtr> converted = output->ToOutput();
    if (!converted) return Fail(converted.error());
    result.output = std::move(*converted);
  }
  result.command = StringToCommand(command).value_or(Command::kUnknown);
  result.status =
      StringToCommandStatus(status).value_or(CommandStatus::kUnknown);
  return result;
}

JobRunResource JobRun::ToResource() const {
  JobRunResource resource{
      .run_id = run_id,
      .kind = "JobRun",
      .href = fmt::format("/adapters/{}/runs/{}", adapter_id, run_id),
      .job_id = job_id,
      .job_name = job_name,
      .status = std::string(ToString(status)),
      .adapter_id = adapter_id,
      .adapter_name = adapter_name,
      .tag = tag.ToResource(),
      .results = {},
      .created_at = CreatedAtToString(created_at)};
  resource.results.reserve(results.size());
  for (const StepResult& result : results) {
    resource.results.push_back(result.ToResource());
  }
  return resource;
}

OrderedJson JobRunResource::ToJson() const {
  OrderedJson json = OrderedJson::object();
  json["run_id"] = run_id;
  json["kind"] = kind;
  json["href"] = href;
  json["job_id"] = job_id;
  json["job_name"] = job_name;
  json["status"] = status;
  json["adapter_id"] = adapter_id;
  json["adapter_name"] = adapter_name;
  json["tag"] = tag.ToJson();
  json["results"] = ArrayOrNull(results, [](const StepResultResource& result) {
    return result.ToJson();
  });
  json["created_at"] = created_at;
  return json;
}

void JobRunResource::Translate(const TranslateFunc& translate) {
  if (!translate) return;
  for (StepResultResource& result : results) {
    result.message = translate(result.message);
  }
}

}  // namespace ostrel::service
