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
  // The key is left out when there is no error, unlike "params" and "output", which are written as
  // null. MakeText() follows the same rule.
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
  // Unknown command and status names become kUnknown without an error, whereas parameters or
  // output that fail to convert end the call above.
  result.command = StringToCommand(command).value_or(Command::kUnknown);
  result.status =
      StringToCommandStatus(status).value_or(CommandStatus::kUnknown);
  return result;
}

JobRunResource JobRun::ToResource() const {
  // The resource takes over the run's text cache, so a text made through either one serves both.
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
      .created_at = CreatedAtToString(created_at),
      .text = text.cache};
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

JobRunText JobRunResource::MakeText() const {
  // The keys and their order are those of ToJson().
  JobRunText text;
  // N results give N + 1 pieces. With two results, the first piece ends after the first "message"
  // key, the second runs from there to the second "message" key, and the third closes the run.
  // Without results there is one piece, holding "results":null.
  std::string out = "{\"run_id\":";
  AppendJsonString(out, run_id);
  const std::pair<std::string_view, const std::string*> fields[] = {
      {"kind", &kind},
      {"href", &href},
      {"job_id", &job_id},
      {"job_name", &job_name},
      {"status", &status},
      {"adapter_id", &adapter_id},
      {"adapter_name", &adapter_name}};
  // The keys are plain literals and need no escaping; the values go through AppendJsonString.
  for (const auto& [key, value] : fields) {
    out += ",\"";
    out += key;
    out += "\":";
    AppendJsonString(out, *value);
  }
  out += ",\"tag\":";
  out += DumpJson(tag.ToJson());
  out += ",\"results\":";
  if (results.empty()) out += "null";
  for (size_t i = 0; i < results.size(); ++i) {
    const StepResultResource& result = results[i];
    out += i == 0 ? "[" : ",";
    out += "{\"command\":";
    AppendJsonString(out, result.command);
    out += ",\"params\":";
    out += result.params ? DumpJson(result.params->ToJson()) : "null";
    out += ",\"output\":";
    out += result.output ? DumpJson(result.output->ToJson()) : "null";
    out += ",\"status\":";
    AppendJsonString(out, result.status);
    out += ",\"message\":";
    // The piece ends just before the message, whose place AppendJson() fills. A moved-from string
    // has no specified content, hence the clear() before it is used again.
    text.pieces.push_back(std::move(out));
    out.clear();
    if (!result.error.empty()) {
      out += ",\"error\":";
      AppendJsonString(out, result.error);
    }
    out += '}';
  }
  // The bracket was opened by the first result, so without results there is none to close.
  if (!results.empty()) out += ']';
  out += ",\"created_at\":";
  AppendJsonString(out, created_at);
  out += '}';
  text.pieces.push_back(std::move(out));
  return text;
}

const JobRunText& JobRunTextCache::Get(const JobRunResource& resource) const {
  // Concurrent callers wait for the first one and then share its text. Later calls ignore their
  // argument, so a cache must belong to a single run. The reference is good for as long as the
  // cache lives.
  std::call_once(once_, [&] { text_ = resource.MakeText(); });
  return text_;
}

const JobRunText& JobRunTextCache::Get(const JobRun& run) const {
  // Uses the same flag as the other overload, so whichever is called first makes the text. The run
  // is converted inside the call, which spares later callers that cost.
  std::call_once(once_, [&] { text_ = run.ToResource().MakeText(); });
  return text_;
}

namespace {

// Appends the text of `run`'s resource with `messages` as its step messages.
void AppendRunJson(const JobRun& run, const std::vector<std::string>& messages,
                   std::string& out) {
  JobRunText made;
  const JobRunText& text = run.text.cache
                               ? run.text.cache->Get(run)
                               : (made = run.ToResource().MakeText(), made);
  if (text.pieces.size() != messages.size() + 1) {
    // Not this run's text: a fault of whoever changed the run.
    JobRunResource resource = run.ToResource();
    for (size_t i = 0; i < resource.results.size() && i < messages.size();
         ++i) {
      resource.results[i].message = messages[i];
    }
    out += DumpJson(resource.ToJson());
    return;
  }
  for (size_t i = 0; i < text.pieces.size(); ++i) {
    if (i > 0) AppendJsonString(out, messages[i - 1]);
    out += text.pieces[i];
  }
}

}  // namespace

std::shared_ptr<const std::string> JobRunTextCache::Translated(
    const JobRun& run, std::string_view language,
    const TranslateFunc& translate) const {
  {
    std::lock_guard lock(mutex_);
    for (const auto& [cached_language, text] : by_language_) {
      if (cached_language == language) return text;
    }
  }
  // Made outside the lock; two requests at once may both make it, and the
  // first kept wins.
  std::vector<std::string> messages;
  messages.reserve(run.results.size());
  for (const StepResult& result : run.results) {
    messages.push_back(translate(result.message));
  }
  auto text = std::make_shared<std::string>();
  AppendRunJson(run, messages, *text);
  // Kept as long as the run: no room beyond the text.
  text->shrink_to_fit();
  std::lock_guard lock(mutex_);
  for (const auto& [cached_language, cached] : by_language_) {
    if (cached_language == language) return cached;
  }
  by_language_.emplace_back(std::string(language), text);
  return text;
}

JobRunPageItem JobRunPageItem::Of(std::shared_ptr<const JobRun> run) {
  return JobRunPageItem{.run = std::move(run)};
}

void JobRunPageItem::Translate(const TranslateFunc& translate) {
  if (!translate) return;
  json = nullptr;
  if (messages.empty()) {
    messages.reserve(run->results.size());
    for (const StepResult& result : run->results) {
      messages.push_back(translate(result.message));
    }
    return;
  }
  for (std::string& message : messages) message = translate(message);
}

void JobRunPageItem::Translate(std::string_view language,
                               const TranslateFunc& translate) {
  if (!translate || !run->text.cache) return Translate(translate);
  json = run->text.cache->Translated(*run, language, translate);
}

void JobRunPageItem::AppendJson(std::string& out) const {
  if (json) {
    out += *json;
    return;
  }
  if (messages.empty() && !run->results.empty()) {
    std::vector<std::string> stored;
    stored.reserve(run->results.size());
    for (const StepResult& result : run->results) {
      stored.push_back(result.message);
    }
    return AppendRunJson(*run, stored, out);
  }
  AppendRunJson(*run, messages, out);
}

void JobRunResource::AppendJson(std::string& out) const {
  JobRunText made;
  // `this->` is needed because the local reference hides the member of the same name, even in its
  // own initializer.
  const JobRunText& text =
      this->text ? this->text->Get(*this) : (made = MakeText(), made);
  if (text.pieces.size() != results.size() + 1) {
    // Not this run's text: a fault of whoever changed the run.
    out += DumpJson(ToJson());
    return;
  }
  for (size_t i = 0; i < text.pieces.size(); ++i) {
    // The order for two results is piece 0, message 0, piece 1, message 1, piece 2.
    if (i > 0) AppendJsonString(out, results[i - 1].message);
    out += text.pieces[i];
  }
}

void JobRunResource::Translate(const TranslateFunc& translate) {
  if (!translate) return;
  for (StepResultResource& result : results) {
    // The cached text stays valid, as it holds no messages.
    result.message = translate(result.message);
  }
}

}  // namespace ostrel::service
