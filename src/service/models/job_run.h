// Job runs: one job's steps carried out on one tag, with a result per step.
#ifndef OSTREL_SERVICE_MODELS_JOB_RUN_H_
#define OSTREL_SERVICE_MODELS_JOB_RUN_H_

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "service/models/command.h"
#include "service/models/enums.h"
#include "service/models/json.h"
#include "service/models/list_resource.h"
#include "service/models/tag.h"
#include "service/models/time_text.h"
#include "service/models/translate.h"

namespace ostrel::service {

struct StepResultResource;
struct JobRunResource;

struct StepResult {
  Command command = Command::kUnknown;
  // Null when absent.
  CommandParamsPtr params;
  CommandOutputPtr output;
  // 0 marks a step that was never reached.
  CommandStatus status = CommandStatus::kUnknown;
  // A message key such as "S_COMMAND_WRITE_NDEF_SUCCESS".
  std::string message;
  // Why a failed step failed, in English; empty when nothing more is known.
  std::string error = {};

  StepResultResource ToResource() const;

  friend bool operator==(const StepResult&, const StepResult&) = default;
};

// {"command", "params", "output", "status", "message"} and "error" when a
// failed step has a reason; "params" and "output" are null when absent.
struct StepResultResource {
  std::string command;
  CommandParamsResourcePtr params;
  CommandOutputResourcePtr output;
  std::string status;
  std::string message;
  std::string error = {};

  OrderedJson ToJson() const;
  // Parameters, then output, converted when present (the first error is
  // returned); the message is not carried over.
  Result<StepResult> ToStepResult() const;
};

// The JSON text of a run resource cut at each step result's message: the
// text is pieces[0], message 0, pieces[1], ..., message n-1, pieces[n]. It
// does not depend on the messages, so one text serves every language.
struct JobRunText {
  std::vector<std::string> pieces;
};

// A run's text, made when first asked and kept with the stored run, whose
// copies share it, and the run's whole text in each catalogue language asked
// for, made once per language. Safe to use from any thread.
class JobRunTextCache {
 public:
  const JobRunText& Get(const JobRunResource& resource) const;
  // The same for the run itself, whose resource is made only when the text
  // is not made yet.
  const JobRunText& Get(const struct JobRun& run) const;
  // The JSON text of `run`'s resource with its step messages in the
  // catalogue language `language`, whose texts `translate` gives.
  std::shared_ptr<const std::string> Translated(
      const struct JobRun& run, std::string_view language,
      const TranslateFunc& translate) const;

 private:
  mutable std::once_flag once_;
  mutable JobRunText text_;
  mutable std::mutex mutex_;  // guards by_language_
  mutable std::vector<
      std::pair<std::string, std::shared_ptr<const std::string>>>
      by_language_;
};

// What a run copy from the store carries of its text; it is no part of the
// run's value.
struct JobRunTextRef {
  std::shared_ptr<const JobRunTextCache> cache;

  friend bool operator==(const JobRunTextRef&, const JobRunTextRef&) {
    return true;
  }
};

struct JobRun {
  std::string run_id;
  std::string job_id;
  std::string job_name;
  JobRunStatus status = JobRunStatus::kUnknown;
  std::string adapter_id;
  std::string adapter_name;
  // A copy of the tag the run worked on.
  Tag tag;
  // One per step, in step order.
  std::vector<StepResult> results;
  TimePoint created_at;
  // Set by the run store on the copies it hands out: the text of the stored
  // run, which a changed copy must not keep (see NewText).
  JobRunTextRef text = {};

  JobRunResource ToResource() const;
  // Gives the run a text cache of its own, for a run the store keeps.
  void NewText() { text.cache = std::make_shared<const JobRunTextCache>(); }

  friend bool operator==(const JobRun&, const JobRun&) = default;
};

// {"run_id", "kind", "href", "job_id", "job_name", "status", "adapter_id",
// "adapter_name", "tag", "results", "created_at"}; "results" is null when
// empty.
struct JobRunResource {
  std::string run_id;
  std::string kind;
  std::string href;
  std::string job_id;
  std::string job_name;
  std::string status;
  std::string adapter_id;
  std::string adapter_name;
  TagResource tag;
  std::vector<StepResultResource> results;
  std::string created_at;
  // The stored run's text, when the resource was made from a run of the
  // store.
  std::shared_ptr<const JobRunTextCache> text = {};

  OrderedJson ToJson() const;
  // Appends the JSON text of ToJson() to `out`: the stored run's text with
  // this resource's messages, or made now when there is none.
  void AppendJson(std::string& out) const;
  // The JSON text of ToJson() without the messages.
  JobRunText MakeText() const;
  // Replaces each result's message key by its text.
  void Translate(const TranslateFunc& translate);
};

using JobRunListResource = ListResource<JobRunResource>;

// A run of a page as the list route writes it: the stored run, shared, with
// its step messages once Translate has translated them (until then, the
// run's own).
struct JobRunPageItem {
  std::shared_ptr<const JobRun> run;
  std::vector<std::string> messages = {};
  // The whole text, once translated to a catalogue language with a run of
  // the store; `messages` is then not used.
  std::shared_ptr<const std::string> json = {};

  static JobRunPageItem Of(std::shared_ptr<const JobRun> run);

  void Translate(const TranslateFunc& translate);
  // The same, for the catalogue language `language` whose texts `translate`
  // gives: a run of the store keeps its text in each language.
  void Translate(std::string_view language, const TranslateFunc& translate);
  // Appends the text that the run's resource, with these messages, writes.
  void AppendJson(std::string& out) const;
  // The size of that text, when it is known before it is written; else 0.
  size_t JsonSizeHint() const { return json ? json->size() : 0; }
};

using JobRunPageResource = ListResource<JobRunPageItem>;

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_JOB_RUN_H_
