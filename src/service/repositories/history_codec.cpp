/*
 * Turns jobs and job runs into JSON text and back. The encoders write fields under fixed keys,
 * with enums as integers, bytes as Base64 and times as tick counts. The decoders read those keys
 * with at(), so a missing key or a wrong type throws, and the helpers throw too when a value is
 * refused. Decoding, which wraps both public decoders, turns such exceptions into a failed Result.
 * Keys, kind names and enum numbers therefore form the stored format: changing one makes existing
 * text unreadable or alters its meaning.
 */
#include "service/repositories/history_codec.h"

#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "service/models/commands.h"

namespace ostrel::service {
namespace {

using Json = OrderedJson;

// A JSON string must be valid UTF-8 and cannot carry arbitrary bytes, hence Base64: the bytes 01
// 02 03 become "AQID".
Json EncodeBytes(const Bytes& bytes) { return Base64Encode(bytes); }

Bytes DecodeBytes(const Json& json) {
  Result<Bytes> bytes = Base64Decode(json.get<std::string>());
  // Throws instead of returning the error, so that DecodeTag and DecodeOutput can use the value
  // inside an expression; Decoding catches it.
  if (!bytes) throw std::runtime_error(bytes.error().message());
  return std::move(*bytes);
}

// Goes by the type of the parameters, not by a command number. A null pointer fails both casts and
// gives false.
bool IsPasswordCommand(const CommandParamsPtr& params) {
  return dynamic_cast<const SetPasswordParams*>(params.get()) ||
         dynamic_cast<const AuthPasswordParams*>(params.get());
}

// Turns a failed Result into an exception, for use beneath Decoding only, since nothing else here
// catches it.
template <typename T>
T Unwrap(Result<T> result) {
  if (!result) throw std::runtime_error(result.error().message());
  return std::move(*result);
}

Json EncodeTag(const Tag& tag) {
  return Json{{"tag_id", tag.tag_id},
              {"type", static_cast<int>(tag.type)},
              {"adapter_id", tag.adapter_id},
              {"adapter_name", tag.adapter_name},
              {"uid", EncodeBytes(tag.uid)},
              {"atr", EncodeBytes(tag.atr)},
              {"product", tag.product},
              {"vendor", tag.vendor},
              {"ndef", tag.ndef}};
}

// Mirrors EncodeTag key by key; a field added to one must be added to the other, and text stored
// earlier will lack it.
Tag DecodeTag(const Json& json) {
  return Tag{.tag_id = json.at("tag_id").get<std::string>(),
             .type = static_cast<TagType>(json.at("type").get<int>()),
             .adapter_id = json.at("adapter_id").get<std::string>(),
             .adapter_name = json.at("adapter_name").get<std::string>(),
             .uid = DecodeBytes(json.at("uid")),
             .atr = DecodeBytes(json.at("atr")),
             .product = json.at("product").get<std::string>(),
             .vendor = json.at("vendor").get<std::string>(),
             .ndef = json.at("ndef")};
}

// Parameters go as their resource, which is how a request gives them too.
// Tag passwords are never written to the file: the resources leave them out
// already, and the key goes too, so that nothing stands in for them.
Json EncodeParams(const CommandParamsPtr& params) {
  // Missing parameters are stored as JSON null, which DecodeParams turns back into a null pointer.
  if (!params) return nullptr;
  Json json = params->ToResource()->ToJson();
  if (IsPasswordCommand(params)) json.erase("password");
  return json;
}

// What a stored step whose tag password was not kept becomes.
enum class WithoutPassword {
  // A run's step, kept for the record: its password reads as empty, and
  // the run's resource hides it in any case.
  kEmpty,
  // A queued step, which cannot run without it: the job is left out.
  kRefuse,
};

CommandParamsPtr DecodeParams(Command command, const Json& json,
                              WithoutPassword without_password) {
  // Comes before the password test, so a step stored without parameters comes back without them
  // whatever its command.
  if (json.is_null()) return nullptr;
  // Password commands are settled here because their stored parameters lack the key that holds the
  // password, so they are not passed to the resource decoder below.
  if (command == Command::kSetPassword || command == Command::kAuthPassword) {
    if (without_password == WithoutPassword::kRefuse) {
      // This gives up the whole job, not just the step. The caller sees "Stored job cannot be
      // read: its tag passwords are not kept on disk; post the job again".
      throw std::runtime_error(
          "its tag passwords are not kept on disk; post the job again");
    }
    if (command == Command::kSetPassword) {
      return std::make_shared<const SetPasswordParams>(Bytes{});
    }
    return std::make_shared<const AuthPasswordParams>(Bytes{});
  }
  // The trip through text converts from this file's JSON type to the plain one that
  // DecodeCommandParams is given.
  const nlohmann::json plain = nlohmann::json::parse(json.dump());
  CommandParamsResourcePtr resource =
      Unwrap(DecodeCommandParams(command, plain));
  return Unwrap(resource->ToParams());
}

// EmptyOutput is a separate type for each command, so a test has to name the command it looks for.
template <Command kCommand>
bool IsEmptyOutput(const CommandOutput& output) {
  return dynamic_cast<const EmptyOutput<kCommand>*>(&output) != nullptr;
}

template <Command kCommand>
CommandOutputPtr MakeEmptyOutput() {
  return std::make_shared<const EmptyOutput<kCommand>>();
}

// Outputs are written field by field: {"kind", ...}.
Json EncodeOutput(const CommandOutputPtr& output) {
  if (!output) return nullptr;
  const CommandOutput& o = *output;
  // The casts try one output type after another, and the "kind" written tells DecodeOutput which
  // type to rebuild. A new output type needs a branch in both functions.
  if (auto* tags = dynamic_cast<const GetTagsOutput*>(&o)) {
    Json list = Json::array();
    for (const Tag& tag : tags->tags) list.push_back(EncodeTag(tag));
    return Json{{"kind", "tags"}, {"tags", std::move(list)}};
  }
  if (auto* read = dynamic_cast<const ReadNdefOutput*>(&o)) {
    return Json{{"kind", "ndef"}, {"ndef", read->ndef.ToResource().ToJson()}};
  }
  if (auto* rx = dynamic_cast<const TransmitAdapterOutput*>(&o)) {
    return Json{{"kind", "adapter_rx"}, {"bytes", EncodeBytes(rx->rx_bytes)}};
  }
  if (auto* rx = dynamic_cast<const TransmitTagOutput*>(&o)) {
    return Json{{"kind", "tag_rx"}, {"bytes", EncodeBytes(rx->rx_bytes)}};
  }
  if (auto* auth = dynamic_cast<const AuthPasswordOutput*>(&o)) {
    return Json{{"kind", "ack"}, {"bytes", EncodeBytes(auth->ack)}};
  }
  if (auto* dump = dynamic_cast<const GetDumpOutput*>(&o)) {
    Json pages = Json::array();
    for (const PageDump& page : dump->memory_dump) {
      // A page is a plain array, so the order page, data, info is part of the format: DecodeOutput
      // reads them back by index 0, 1 and 2.
      pages.push_back(Json::array({page.page, page.data, page.info}));
    }
    return Json{{"kind", "dump"}, {"pages", std::move(pages)}};
  }
  if (auto* check = dynamic_cast<const CheckSignatureOutput*>(&o)) {
    return Json{{"kind", "signature"},
                {"valid", check->valid},
                {"bytes", EncodeBytes(check->signature)}};
  }
  // These five outputs carry no data and share one kind; the command stored beside the output
  // tells them apart when it is read.
  if (IsEmptyOutput<Command::kWriteNdef>(o) ||
      IsEmptyOutput<Command::kFormatDefault>(o) ||
      IsEmptyOutput<Command::kLockPermanent>(o) ||
      IsEmptyOutput<Command::kSetPassword>(o) ||
      IsEmptyOutput<Command::kRemovePassword>(o)) {
    return Json{{"kind", "empty"}};
  }
  // Any other output is kept as its resource's JSON only.
  return Json{{"kind", "unknown"}, {"json", o.ToResource()->ToJson()}};
}

// The command matters only for the kind "empty"; the other kinds determine the type by themselves.
CommandOutputPtr DecodeOutput(Command command, const Json& json) {
  if (json.is_null()) return nullptr;
  const std::string kind = json.at("kind").get<std::string>();
  if (kind == "tags") {
    std::vector<Tag> tags;
    for (const Json& tag : json.at("tags")) tags.push_back(DecodeTag(tag));
    return std::make_shared<const GetTagsOutput>(std::move(tags));
  }
  if (kind == "ndef") {
    // Two steps can fail here, reading the resource and turning it into a record, and either
    // failure is thrown.
    ndef::NdefResource resource =
        Unwrap(ndef::NdefResource::FromJson(json.at("ndef")));
    return std::make_shared<const ReadNdefOutput>(
        Unwrap(resource.ToNdefRecord()));
  }
  if (kind == "adapter_rx") {
    return std::make_shared<const TransmitAdapterOutput>(
        DecodeBytes(json.at("bytes")));
  }
  if (kind == "tag_rx") {
    return std::make_shared<const TransmitTagOutput>(
        DecodeBytes(json.at("bytes")));
  }
  if (kind == "ack") {
    return std::make_shared<const AuthPasswordOutput>(
        DecodeBytes(json.at("bytes")));
  }
  if (kind == "dump") {
    std::vector<PageDump> pages;
    for (const Json& page : json.at("pages")) {
      pages.push_back(PageDump{.page = page.at(0).get<std::string>(),
                               .data = page.at(1).get<std::string>(),
                               .info = page.at(2).get<std::string>()});
    }
    return std::make_shared<const GetDumpOutput>(std::move(pages));
  }
  if (kind == "signature") {
    return std::make_shared<const CheckSignatureOutput>(
        json.at("valid").get<bool>(), DecodeBytes(json.at("bytes")));
  }
  if (kind == "empty") {
    // The template argument must be a compile-time constant, so the run-time command is mapped
    // case by case.
    switch (command) {
      case Command::kWriteNdef:
        return MakeEmptyOutput<Command::kWriteNdef>();
      case Command::kFormatDefault:
        return MakeEmptyOutput<Command::kFormatDefault>();
      case Command::kLockPermanent:
        return MakeEmptyOutput<Command::kLockPermanent>();
      case Command::kSetPassword:
        return MakeEmptyOutput<Command::kSetPassword>();
      case Command::kRemovePassword:
        return MakeEmptyOutput<Command::kRemovePassword>();
      default:
        break;
    }
  }
  // Also reached when "empty" is stored with a command outside the five above.
  throw std::runtime_error("output of kind " + kind + " is not known");
}

Json EncodeSteps(const std::vector<JobStep>& steps) {
  Json list = Json::array();
  for (const JobStep& step : steps) {
    // The command number goes with the parameters because their JSON does not say which type to
    // rebuild.
    list.push_back(Json{{"command", static_cast<int>(step.command)},
                        {"params", EncodeParams(step.params)}});
  }
  return list;
}

// Serves queued jobs, hence kRefuse. DecodeJobRun reads its own results with kEmpty, so a finished
// run with a password step stays readable while a queued job with one does not.
std::vector<JobStep> DecodeSteps(const Json& json) {
  std::vector<JobStep> steps;
  for (const Json& step : json) {
    const auto command = static_cast<Command>(step.at("command").get<int>());
    steps.push_back(JobStep{.command = command,
                            .params = DecodeParams(command, step.at("params"),
                                                   WithoutPassword::kRefuse)});
  }
  return steps;
}

// The result type follows from the callback: one that returns a Job makes this a Result<Job>.
// Parsing happens inside the try block, so malformed text is reported in the same way as a missing
// key.
template <typename Decode>
auto Decoding(std::string_view what, std::string_view body, Decode decode)
    -> Result<decltype(decode(std::declval<const Json&>()))> {
  try {
    return decode(Json::parse(body));
  } catch (const std::exception& e) {
    return Fail("Stored {} cannot be read: {}", what, e.what());
  }
}

}  // namespace

// Stores the raw tick count in TimePoint's own unit. A change of that unit would shift the meaning
// of values already stored.
int64_t TimeToColumn(TimePoint time) {
  return static_cast<int64_t>(time.time_since_epoch().count());
}

// The inverse of TimeToColumn; both must use the same duration type.
TimePoint TimeFromColumn(int64_t ticks) {
  return TimePoint(TimePoint::duration(ticks));
}

// Keys must match those DecodeJob asks for, which treats each of them as required. Rows are
// written as JSON text inside a string, or as null when the job has none.
std::string EncodeJob(const Job& job) {
  Json json{{"job_id", job.job_id},
            {"job_name", job.job_name},
            {"status", static_cast<int>(job.status)},
            {"adapter_id", job.adapter_id},
            {"adapter_name", job.adapter_name},
            {"repeat", job.repeat},
            {"total_runs", job.total_runs},
            {"success_runs", job.success_runs},
            {"error_runs", job.error_runs},
            {"expire_after", job.expire_after},
            {"max_errors", job.max_errors},
            {"errors_in_row", job.errors_in_row},
            {"steps", EncodeSteps(job.steps)},
            {"created_at", TimeToColumn(job.created_at)},
            {"feedback", job.feedback},
            // The rows keep their own text: they are plain JSON values.
            {"rows", job.rows ? Json(DumpJson(nlohmann::json(*job.rows)))
                              : Json(nullptr)}};
  return DumpJson(json);
}

Result<Job> DecodeJob(std::string_view body) {
  return Decoding("job", body, [](const Json& json) {
    Job job;
    job.job_id = json.at("job_id").get<std::string>();
    job.job_name = json.at("job_name").get<std::string>();
    job.status = static_cast<JobStatus>(json.at("status").get<int>());
    job.adapter_id = json.at("adapter_id").get<std::string>();
    job.adapter_name = json.at("adapter_name").get<std::string>();
    job.repeat = json.at("repeat").get<int64_t>();
    job.total_runs = json.at("total_runs").get<int64_t>();
    job.success_runs = json.at("success_runs").get<int64_t>();
    job.error_runs = json.at("error_runs").get<int64_t>();
    job.expire_after = json.at("expire_after").get<int64_t>();
    job.max_errors = json.at("max_errors").get<int64_t>();
    job.errors_in_row = json.at("errors_in_row").get<int64_t>();
    // A step that cannot be decoded throws from here, so no partly filled job is returned.
    job.steps = DecodeSteps(json.at("steps"));
    job.created_at = TimeFromColumn(json.at("created_at").get<int64_t>());
    job.feedback = json.at("feedback").get<bool>();
    // The rows are parsed a second time, out of their string. Null leaves job.rows unset, while
    // the text "[]" gives an empty vector, so having no rows and having an empty list stay
    // distinct.
    if (const Json& rows = json.at("rows"); !rows.is_null()) {
      job.rows = std::make_shared<const std::vector<nlohmann::json>>(
          nlohmann::json::parse(rows.get<std::string>())
              .get<std::vector<nlohmann::json>>());
    }
    return job;
  });
}

// Step parameters pass through EncodeParams, so tag passwords are left out of runs just as they
// are left out of jobs.
std::string EncodeJobRun(const JobRun& run) {
  Json results = Json::array();
  for (const StepResult& result : run.results) {
    results.push_back(Json{{"command", static_cast<int>(result.command)},
                           {"params", EncodeParams(result.params)},
                           {"output", EncodeOutput(result.output)},
                           {"status", static_cast<int>(result.status)},
                           {"message", result.message},
                           {"error", result.error}});
  }
  Json json{{"run_id", run.run_id},
            {"job_id", run.job_id},
            {"job_name", run.job_name},
            {"status", static_cast<int>(run.status)},
            {"adapter_id", run.adapter_id},
            {"adapter_name", run.adapter_name},
            {"tag", EncodeTag(run.tag)},
            {"results", std::move(results)},
            {"created_at", TimeToColumn(run.created_at)}};
  return DumpJson(json);
}

// Restores the results in stored order; one unreadable result fails the whole run.
Result<JobRun> DecodeJobRun(std::string_view body) {
  return Decoding("job run", body, [](const Json& json) {
    JobRun run;
    run.run_id = json.at("run_id").get<std::string>();
    run.job_id = json.at("job_id").get<std::string>();
    run.job_name = json.at("job_name").get<std::string>();
    run.status = static_cast<JobRunStatus>(json.at("status").get<int>());
    run.adapter_id = json.at("adapter_id").get<std::string>();
    run.adapter_name = json.at("adapter_name").get<std::string>();
    run.tag = DecodeTag(json.at("tag"));
    for (const Json& result : json.at("results")) {
      // Read first, because decoding both the parameters and the output depends on it.
      const auto command =
          static_cast<Command>(result.at("command").get<int>());
      run.results.push_back(StepResult{
          .command = command,
          .params = DecodeParams(command, result.at("params"),
                                 WithoutPassword::kEmpty),
          .output = DecodeOutput(command, result.at("output")),
          .status = static_cast<CommandStatus>(result.at("status").get<int>()),
          .message = result.at("message").get<std::string>(),
          .error = result.at("error").get<std::string>()});
    }
    run.created_at = TimeFromColumn(json.at("created_at").get<int64_t>());
    return run;
  });
}

}  // namespace ostrel::service
