/*
 * Keeps the stored readers and tags in step with what discovery and release events report, and
 * runs a job on each tag found on a reader with an active job. A discovered tag goes through
 * TagDiscovery to Execute, which records the start, opens the connection, runs the steps, releases
 * the tag, signals the outcome and records the end; RunOnTag enters the same path with a job that
 * has no ID and is therefore not counted. The reader list is guarded by adapters_mutex_; settings,
 * tags in the field, running marks and feedback notes by station_mutex_. Where both are needed,
 * adapters_mutex_ is taken first. Runs on one reader are serialized by a lock of their own, held
 * for the whole run.
 */
#include "service/services/nfc_service.h"

#include <fmt/format.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "base/log_text.h"
#include "base/print.h"
#include "nfc/core/adapter.h"
#include "nfc/core/driver.h"
#include "nfc/core/target.h"
#include "nfc/pcsc/pcsc_framing.h"
#include "service/models/adapter.h"
#include "service/models/debug.h"
#include "service/models/enums.h"
#include "service/models/job_run.h"
#include "service/models/service_error.h"
#include "service/services/event_recorder.h"
#include "service/services/step_runners.h"

namespace ostrel::service {
namespace {

// Runs a cleanup when the scope ends, unless it was never armed or has run.
class AtExit {
 public:
  AtExit() = default;
  // A copy would hold the same cleanup and run it a second time, so copying is ruled out.
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;
  ~AtExit() { Run(); }
  // Arming again replaces the earlier cleanup without running it.
  void Arm(std::function<void()> cleanup) { cleanup_ = std::move(cleanup); }
  // Runs the cleanup now, once.
  void Run() {
    // The member is emptied before the cleanup is called, so the destructor finds nothing left
    // after an explicit Run, as happens with the tag's release in Execute.
    if (auto cleanup = std::exchange(cleanup_, nullptr)) cleanup();
  }

 private:
  std::function<void()> cleanup_;
};

std::string AdapterNames(const nfc::AdapterList& adapters) {
  std::vector<std::string> names;
  names.reserve(adapters.size());
  for (const auto& adapter : adapters) {
    names.push_back(adapter ? adapter->Name() : "<nil>");
  }
  return fmt::format("[{}]", fmt::join(names, " "));
}

// Today's date, UTC, as 2026-12-16.
std::string UtcDate() {
  // Flooring drops the time of day: 23:59 and 00:01 on either side of UTC midnight give different
  // dates, whatever the local time zone.
  const auto days =
      std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  const std::chrono::year_month_day date{days};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()),
                     static_cast<unsigned>(date.day()));
}

// A run reaches its tag through the reader when the job's first step is
// transmit_adapter, else through the tag.
RunMode ModeOf(const Job& job) {
  // The emptiness test must come first, since front() on an empty vector is undefined. A job
  // without steps therefore gets the target mode, which OpenRun then ignores.
  return !job.steps.empty() &&
                 job.steps.front().command == Command::kTransmitAdapter
             ? RunMode::kAdapter
             : RunMode::kTarget;
}

// Opens what the run's steps work through and arms `release` to close it.
// In adapter mode that is the reader, in control mode (a failed opening
// shows as failing transmit steps); in target mode the tag's connection,
// which fails the run when it cannot be made. A job without steps touches
// nothing.
Status OpenRun(const Job& job, RunMode mode,
               const std::shared_ptr<nfc::NfcTarget>& target,
               std::shared_ptr<nfc::NfcAdapter>& adapter, AtExit& release) {
  if (job.steps.empty()) return Ok();
  if (mode == RunMode::kAdapter) {
    // A missing target or reader is no failure here: the adapter stays null and the run goes on to
    // its steps with it.
    adapter = target ? target->GetAdapter() : nullptr;
    if (adapter != nullptr) {
      (void)adapter->Initialize(nfc::TransmitMode::kControlMode);
      // The lambda holds its own shared pointer, so the reader object lives until it is closed. It
      // is armed whether or not Initialize succeeded.
      release.Arm([adapter] { adapter->Close(); });
    }
    return Ok();
  }
  Status connected =
      target ? target->Connect() : Status(Fail("Tag has no target"));
  // Returning before the release is armed means that a connection never made is not disconnected
  // either.
  if (!connected) return connected;
  // The run joins the connection that discovery used; when it ends, the
  // connection ends for every user: the tag goes back to the reader.
  release.Arm([target] {
    target->Disconnect();
    if (auto adapter = target->GetAdapter()) adapter->Close();
  });
  return Ok();
}

// Runs the job's steps in order into the run's results until one fails;
// whether all succeeded (a job without steps succeeds at once).
bool RunSteps(const Job& job, RunMode mode, const nfc::Tag& nfc_tag,
              const Tag& tag, nfc::NfcAdapter* adapter,
              const RunContext& context, service::JobRun& run) {
  for (size_t i = 0; i < job.steps.size(); ++i) {
    StepReport report =
        RunStep(mode, job.steps[i], nfc_tag, tag, adapter, context);
    // The run must have a result for each step, at the same index. Results behind a failed step
    // keep the state they had when the run was built.
    StepResult& result = run.results[i];
    // Output, message and error are taken over before success is tested, so a failed step also
    // shows what it produced.
    result.output = std::move(report.outcome.output);
    result.message = std::string(report.message);
    result.error = std::move(report.outcome.error);
    if (!report.outcome.success) {
      DebugPrint("Failed!\n");
      result.status = CommandStatus::kError;
      return false;
    }
    DebugPrint("Success!\n");
    result.status = CommandStatus::kSuccess;
  }
  return true;
}

// The ACS model a reader's name shows; none for readers whose LED and
// buzzer commands are not known.
std::optional<nfc::AcsReaderModel> FeedbackModel(const std::string& name) {
  // The tests cannot be confused with each other: "ACR1252" does not contain "ACR122", because its
  // sixth character is 5 and not 2.
  if (name.find("ACR122") != std::string::npos) {
    return nfc::AcsReaderModel::kAcr122;
  }
  if (name.find("ACR1252") != std::string::npos) {
    return nfc::AcsReaderModel::kAcr1252;
  }
  if (name.find("ACR1255") != std::string::npos) {
    return nfc::AcsReaderModel::kAcr1255;
  }
  return std::nullopt;
}

}  // namespace

// A null adapter_ids is replaced by a newly made repository, so AdapterFor can use the member
// without a check.
NfcServiceImpl::NfcServiceImpl(std::shared_ptr<AdapterRepository> adapter_repo,
                               std::shared_ptr<TagRepository> tag_repo,
                               std::shared_ptr<EventRepository> event_repo,
                               std::shared_ptr<JobRepository> job_repo,
                               std::shared_ptr<JobRunRepository> job_run_repo,
                               std::shared_ptr<JobService> js,
                               std::shared_ptr<WsService> ws,
                               const nfc::NfcPlugin& plugin,
                               std::shared_ptr<AdapterIdRepository> adapter_ids)
    : adapter_repo_(std::move(adapter_repo)),
      tag_repo_(std::move(tag_repo)),
      event_repo_(std::move(event_repo)),
      job_repo_(std::move(job_repo)),
      job_run_repo_(std::move(job_run_repo)),
      js_(std::move(js)),
      ws_(std::move(ws)),
      plugin_(plugin),
      adapter_ids_(adapter_ids ? std::move(adapter_ids)
                               : NewAdapterIdRepository()) {}

// The error goes both to the debug output and to the event's context, marked there with this
// plugin's metadata. The handlers return after it, as it does not stop them itself.
void NfcServiceImpl::Report(nfc::Context& c, Error error) {
  DebugPrintError(error);
  c.Error(error)->SetPluginMeta(plugin_);
}

// The shared lock makes tag events wait while Start or a reader event changes the list. It ends
// with the lookup, so a long run does not hold up readers being attached or removed.
Result<Adapter> NfcServiceImpl::StoredAdapter(const std::string& name) const {
  std::shared_lock lock(adapters_mutex_);
  return adapter_repo_->GetByName(name);
}

// Jobs are found by adapter ID, so the ID given by the conversion is replaced by the one kept for
// the reader's name. That is what lets a reader find its earlier queue again.
Adapter NfcServiceImpl::AdapterFor(const nfc::NfcAdapter& nfc_adapter) const {
  Adapter adapter = NfcAdapterToAdapter(nfc_adapter);
  if (auto id = adapter_ids_->IdFor(adapter.name)) {
    adapter.adapter_id = std::move(*id);
  } else {
    // The reader is served under the new ID; its earlier queue stays apart.
    DebugPrintError(id.error().Wrap("Could not get the reader's ID: {}\n"));
  }
  return adapter;
}

void NfcServiceImpl::ResumeQueue(const std::string& adapter_id) {
  Result<Job> active = js_->GetActiveJob(adapter_id);
  // An empty job ID is how the job service says that no job is active. With an active job, or when
  // the store cannot be read, the queue is left as it is.
  if (!active || !active->job_id.empty()) return;
  // On the creation key "desc" lists the oldest first, so a limit of 1 gives the job that has
  // waited longest.
  Result<Page<Job>> oldest = job_repo_->GetByFilters(
      adapter_id, JobStatus::kPending, 1, 0, "desc", "created_at");
  if (!oldest || oldest->items.empty()) return;
  // A failed activation is only printed: the reader stays stored and in service, without an active
  // job.
  if (Status activated = js_->ActivateJob(oldest->items[0].job_id);
      !activated) {
    DebugPrintError(
        activated.error().Wrap("Could not resume the reader's queue: {}\n"));
  }
}

void NfcServiceImpl::Start(nfc::NfcManager& manager) {
  DebugPrint("NfcService start\n");
  // Reader events that arrive meanwhile wait: a reader released after the
  // listing is removed after it has been stored, one attached after it is
  // added then.
  std::unique_lock lock(adapters_mutex_);
  const nfc::AdapterList adapters = manager.GetAdapters();
  DebugPrint("Found adapters: {}", AdapterNames(adapters));
  for (const auto& nfc_adapter : adapters) {
    if (nfc_adapter == nullptr) continue;
    const Adapter adapter = AdapterFor(*nfc_adapter);
    if (auto added = adapter_repo_->Add(adapter); !added) {
      DebugPrintError(
          added.error().Wrap("Could not add adapters to repo: {}\n"));
      // A reader that cannot be stored is passed over with its queue, and the others are still
      // added.
      continue;
    }
    // Runs with adapters_mutex_ held, so nothing reached from ResumeQueue may take that lock.
    ResumeQueue(adapter.adapter_id);
  }
}

void NfcServiceImpl::AdapterDiscovery(nfc::Context& c) {
  const auto nfc_adapter = c.event()->GetAdapter();
  if (nfc_adapter == nullptr) {
    Report(c, Error("Adapter discovery event without an adapter\n"));
    return;
  }
  DebugPrint("Adapter discovered: {}\n", nfc_adapter->Name());
  // Held until the event is recorded and the queue resumed, so a release of the same reader cannot
  // slip in between its storing and its discovery event.
  std::unique_lock lock(adapters_mutex_);
  const Adapter adapter = AdapterFor(*nfc_adapter);
  if (auto added = adapter_repo_->Add(adapter); !added) {
    Report(c, added.error().Wrap("Could not add adapter to repo. Error: {}\n"));
    return;
  }
  RecordEvent(*event_repo_, *ws_, EventName::kAdapterDiscovery,
              adapter.adapter_id, adapter.name, EventData(adapter.ToResource()),
              false);
  // Comes after the discovery event, so that listeners hear of the reader before they hear of a
  // job activated on it.
  ResumeQueue(adapter.adapter_id);
}

void NfcServiceImpl::AdapterRelease(nfc::Context& c) {
  const auto nfc_adapter = c.event()->GetAdapter();
  if (nfc_adapter == nullptr) {
    Report(c, Error("Adapter release event without an adapter\n"));
    return;
  }
  DebugPrint("Adapter released: {}\n", nfc_adapter->Name());
  std::unique_lock lock(adapters_mutex_);
  // Asks the repository directly, because StoredAdapter would take adapters_mutex_ again on a
  // thread that already holds it.
  auto adapter = adapter_repo_->GetByName(nfc_adapter->Name());
  if (!adapter) {
    Report(c,
           adapter.error().Wrap("Could not get adapter by name. Error: {}\n"));
    return;
  }
  {
    // A reader plugged in again is asked again.
    std::lock_guard station_lock(station_mutex_);
    feedback_refused_.erase(adapter->name);
    escape_as_apdu_.erase(adapter->name);
    // Without their entries here, RunOnTag no longer reaches the tags of a reader that has gone.
    // This is done before the deletion below, so it holds even when that fails.
    std::erase_if(field_tags_, [&](const auto& entry) {
      return entry.second.adapter_id == adapter->adapter_id;
    });
  }
  if (auto deleted = adapter_repo_->DeleteByID(adapter->adapter_id); !deleted) {
    Report(c,
           deleted.error().Wrap("Could not delete adapter by ID. Error: {}\n"));
    return;
  }
  RecordEvent(*event_repo_, *ws_, EventName::kAdapterRelease,
              adapter->adapter_id, adapter->name,
              EventData(adapter->ToResource()), false);
}

void NfcServiceImpl::TagDiscovery(nfc::Context& c) {
  const auto nfc_tag = c.event()->GetTag();
  const auto target = nfc_tag ? nfc_tag->GetTarget() : nullptr;
  if (target == nullptr) {
    Report(c, Error(nfc_tag ? "Tag discovery event without a target\n"
                            : "Tag discovery event without a tag\n"));
    return;
  }
  DebugPrint("Tag discovered: {}\n", HexSpaced(target->GetUID()));
  const auto nfc_adapter = target->GetAdapter();
  if (nfc_adapter == nullptr) {
    Report(c, Error("Tag discovery event without an adapter\n"));
    return;
  }
  auto adapter = StoredAdapter(nfc_adapter->Name());
  if (!adapter) {
    Report(c,
           adapter.error().Wrap("Could not get adapter by name. Error: {}\n"));
    return;
  }
  const Tag tag = NfcTagToTag(*nfc_tag, adapter->adapter_id, adapter->name);
  // A tag still stored under this UID on this reader was never released
  // (its release was lost, for instance when the reader service restarted):
  // release it now, so that the tag is served again. The same UID on another
  // reader is that reader's to release.
  if (auto stale = tag_repo_->GetByUID(tag.adapter_id, tag.uid)) {
    DebugPrint("Releasing stale tag: {}\n", HexSpaced(stale->uid));
    {
      std::lock_guard lock(station_mutex_);
      // Keyed by the stale tag's own ID; the new entry is made further down under the ID of the
      // new tag.
      field_tags_.erase(stale->tag_id);
    }
    (void)tag_repo_->DeleteByID(stale->tag_id);
    // The release is recorded before the new tag's discovery, so the event stream shows the old
    // tag leaving before the new one arrives.
    RecordEvent(*event_repo_, *ws_, EventName::kTagRelease, stale->adapter_id,
                stale->adapter_name, EventData(stale->ToResource()), false);
  }
  if (auto added = tag_repo_->Add(tag); !added) {
    Report(c, added.error().Wrap("Could not add tag to repo. Error: {}\n"));
    return;
  }
  {
    std::lock_guard lock(station_mutex_);
    // Keeps the tag object alive for later runs by RunOnTag. It is set before the discovery event,
    // so a client that answers the event with a run finds the tag.
    field_tags_[tag.tag_id] = FieldTag{tag.adapter_id, nfc_tag};
  }
  RecordEvent(*event_repo_, *ws_, EventName::kTagDiscovery, adapter->adapter_id,
              adapter->name, EventData(tag.ToResource()), false);

  auto job = js_->GetActiveJob(adapter->adapter_id);
  if (!job) {
    Report(c,
           Error(fmt::format(
               "Could not get active job in adapter with id: {}. Error: {}\n",
               adapter->adapter_id, job.error().message())));
    return;
  }
  // No active job is a normal state and not an error: the tag stays stored and can still be used
  // through RunOnTag.
  if (job->job_id.empty()) {
    DebugPrint("No active job on adapter with id {}", adapter->adapter_id);
    return;
  }
  DebugPrint("Start job proccessing");
  // The run is done within this call, so the handler returns only when the run has ended and its
  // outcome is recorded.
  if (auto run = JobRun(*nfc_tag, tag, *job); !run) {
    Report(c, run.error().Wrap("Job run error: {}\n"));
  }
  DebugPrint("Finish job proccessing");
}

void NfcServiceImpl::TargetRelease(nfc::Context& c) {
  const auto target = c.event()->GetTarget();
  if (target == nullptr) {
    Report(c, Error("Target release event without a target\n"));
    return;
  }
  DebugPrint("Tag released: {}\n", HexSpaced(target->GetUID()));
  const auto nfc_adapter = target->GetAdapter();
  if (nfc_adapter == nullptr) {
    Report(c, Error("Target release event without an adapter\n"));
    return;
  }
  auto adapter = StoredAdapter(nfc_adapter->Name());
  if (!adapter) {
    Report(c,
           adapter.error().Wrap("Could not get adapter by name. Error: {}\n"));
    return;
  }
  // The UID is looked up on this reader only, as the same UID may also be stored for another one.
  auto tag = tag_repo_->GetByUID(adapter->adapter_id, target->GetUID());
  if (!tag) {
    Report(c, tag.error().Wrap("Could not get tag by UID. Error: {}\n"));
    return;
  }
  {
    std::lock_guard lock(station_mutex_);
    // From here on RunOnTag answers that the tag has left the field. A run that has already taken
    // its shared pointer keeps the tag object until it ends.
    field_tags_.erase(tag->tag_id);
  }
  if (auto deleted = tag_repo_->DeleteByID(tag->tag_id); !deleted) {
    Report(c, deleted.error().Wrap("Could not delete tag by UID. Error: {}\n"));
    return;
  }
  RecordEvent(*event_repo_, *ws_, EventName::kTagRelease, adapter->adapter_id,
              adapter->name, EventData(tag->ToResource()), false);
}

// Takes effect with the next run: StartRunning copies what a run needs, so one under way keeps the
// settings it began with.
void NfcServiceImpl::SetStationSettings(StationSettings settings) {
  std::lock_guard lock(station_mutex_);
  station_ = std::move(settings);
}

// Only the lookup is done under station_mutex_; the caller locks the result afterwards. The
// reference stays valid because the mutex is held by pointer and no function here removes an
// entry.
std::mutex& NfcServiceImpl::RunLock(const std::string& adapter_id) {
  std::lock_guard lock(station_mutex_);
  auto& slot = run_locks_[adapter_id];
  if (slot == nullptr) slot = std::make_unique<std::mutex>();
  return *slot;
}

// Reduces Execute's answer to a status for the event path. Inside the class this method hides the
// type of the same name, which is why the type is written service::JobRun.
Status NfcServiceImpl::JobRun(const nfc::Tag& nfc_tag, const Tag& tag,
                              const Job& job) {
  auto run = Execute(nfc_tag, tag, job);
  if (!run) return Fail(run.error());
  return Ok();
}

Result<service::JobRun> NfcServiceImpl::Execute(const nfc::Tag& nfc_tag,
                                                const Tag& tag,
                                                const Job& job) {
  // Taken before anything else, so a second run on the same reader waits here until the first has
  // released its tag and recorded its end.
  std::lock_guard run_lock(RunLock(job.adapter_id));
  // Only a job from the queue has an ID; the job RunOnTag builds has none, and there is no stored
  // job to count it on.
  const bool counted = !job.job_id.empty();
  const RunSettings settings = StartRunning(job, tag, counted);
  // Declared after run_lock and so destroyed before it: the mark is erased while the reader is
  // still locked and cannot be the mark of the next run.
  AtExit not_running;
  if (counted) {
    not_running.Arm([this, adapter_id = job.adapter_id] {
      std::lock_guard lock(station_mutex_);
      job_running_on_.erase(adapter_id);
    });
  }
  // The counter is the number this run would have as a success: with 4 successful runs it is 5,
  // and it stays 5 after a failure. The context points into settings, which must therefore outlive
  // it.
  const RunContext context{.counter = job.success_runs + 1,
                           .date = UtcDate(),
                           .row = job.NextRow(),
                           .trusted_keys = settings.trusted_keys.empty()
                                               ? nullptr
                                               : &settings.trusted_keys};
  // Opened through the tag's technology objects, so that their page cache
  // follows the commands of the run.
  const auto target = TagConnection(nfc_tag);
  // Recorded before the tag is connected, so that a tag which cannot be reached still leaves a
  // run. If the start cannot be stored, the tag is not touched.
  Result<service::JobRun> run = RecordRunStart(job, tag);
  if (!run) return Fail(run.error());

  const RunMode mode = ModeOf(job);
  std::shared_ptr<nfc::NfcAdapter> adapter;
  // Covers the early exits; on the normal path it is run by hand below, before the feedback.
  AtExit release;
  if (Status connected = OpenRun(job, mode, target, adapter, release);
      !connected) {
    return EndUnconnectedRun(*run, target, settings.feedback, counted,
                             connected.error());
  }
  const bool success =
      RunSteps(job, mode, nfc_tag, tag, adapter.get(), context, *run);
  // The tag is released to the reader before the end event goes out, so the
  // console's "done" means it may be lifted. Closing fails nothing: a tag
  // that has gone has nothing left to release.
  release.Run();
  // Has to follow the release, because feedback opens its own connection to the reader.
  if (settings.feedback) Feedback(target, success);
  return RecordRunEnd(std::move(*run), job, counted, success);
}

NfcServiceImpl::RunSettings NfcServiceImpl::StartRunning(const Job& job,
                                                         const Tag& tag,
                                                         bool counted) {
  std::lock_guard lock(station_mutex_);
  // The tag's ID is kept, not just a flag, so RunOnTag can refuse this very tag while a run for
  // another tag on the reader merely waits its turn.
  if (counted) job_running_on_[job.adapter_id] = tag.tag_id;
  // Feedback needs both the job and the station to want it. The keys are copied under the lock, so
  // a change of settings cannot alter them during the run.
  return RunSettings{.trusted_keys = station_.trusted_keys,
                     .feedback = job.feedback && station_.feedback};
}

Result<service::JobRun> NfcServiceImpl::RecordRunStart(const Job& job,
                                                       const Tag& tag) {
  service::JobRun run = job.ToJobRun();
  // When the add fails no start event goes out, so listeners are not told of a run that was not
  // stored.
  if (auto added = job_run_repo_->Add(run); !added) {
    return Fail(added.error().Wrap("Could not add Job Run to repo: {}\n"));
  }
  // Set on the run after the add, so it is the start event and the later update that carry the
  // tag.
  run.tag = tag;
  RecordEvent(*event_repo_, *ws_, EventName::kRunStarted, run.adapter_id,
              run.adapter_name, EventData(run.ToResource()), true);
  return run;
}

Result<service::JobRun> NfcServiceImpl::EndUnconnectedRun(
    service::JobRun& run, const std::shared_ptr<nfc::NfcTarget>& target,
    bool feedback, bool counted, const Error& error) {
  // No step ran: the run ends as an error run and is not counted.
  run.status = JobRunStatus::kError;
  // The result is held back until the event and the feedback are done, as neither depends on the
  // store.
  Status updated = job_run_repo_->Update(run);
  RecordEvent(*event_repo_, *ws_, EventName::kRunError, run.adapter_id,
              run.adapter_name, EventData(run.ToResource()), true);
  if (feedback) Feedback(target, false);
  if (!updated) {
    return Fail(updated.error().Wrap("Could not update Job Run: {}\n"));
  }
  // A run outside the queue answers its failed run.
  if (!counted) return run;
  // A queued run passes the connection error on to TagDiscovery, which reports it. The job's
  // counters and its errors in a row stay as they were.
  return Fail(error.Wrap("Could not connect to tag: {}\n"));
}

Result<service::JobRun> NfcServiceImpl::RecordRunEnd(service::JobRun run,
                                                     const Job& job,
                                                     bool counted,
                                                     bool success) {
  // The run's end is recorded whatever fails here: the run may have left a
  // full run store, its job may have been deleted while it ran.
  run.status = success ? JobRunStatus::kSuccess : JobRunStatus::kError;
  Status updated = job_run_repo_->Update(run);
  const EventName end = success ? EventName::kRunSuccess : EventName::kRunError;
  // This may remove the job and activate the next one. With a repeat of 3 and 2 successes so far,
  // a success makes 3 and finishes the job, and those job events are recorded before the run's own
  // end event.
  Status finished = counted ? js_->RunFinished(job.job_id, success) : Ok();
  RecordEvent(*event_repo_, *ws_, end, run.adapter_id, run.adapter_name,
              EventData(run.ToResource()), true);
  // When both the update and the counting failed, the caller is told of the update.
  if (!updated) {
    return Fail(updated.error().Wrap("Could not update Job Run: {}\n"));
  }
  if (!finished) {
    return Fail(finished.error().Wrap("Could not finish run: {}\n"));
  }
  return run;
}

void NfcServiceImpl::Feedback(const std::shared_ptr<nfc::NfcTarget>& target,
                              bool success) {
  const auto adapter = target ? target->GetAdapter() : nullptr;
  if (adapter == nullptr) return;
  const std::string name = adapter->Name();
  const auto model = FeedbackModel(name);
  // A reader of no known model is sent nothing, as its commands could mean something else there.
  if (!model) return;
  bool escape_as_apdu = false;
  {
    std::lock_guard lock(station_mutex_);
    // Copied out so that station_mutex_ is not held while the reader is spoken to or during the
    // pauses.
    escape_as_apdu = escape_as_apdu_.contains(name);
  }
  // One connection at a time: to the card for APDUs, to the reader for
  // escape commands.
  std::optional<nfc::TransmitMode> open;
  AtExit close;
  // Tells a reader or card that could not be opened from one that was reached and refused. It
  // describes the latest send only, which is why send resets it.
  bool open_failed = false;
  auto send = [&](nfc::TransmitMode mode, ByteView bytes) -> Result<Bytes> {
    open_failed = false;
    // Also true when nothing is open yet. Successive commands in one mode share a connection, and
    // a change of mode closes the old one first.
    if (open != mode) {
      if (open) adapter->Close();
      // Cleared before the new opening, so that after a failure the next send opens again instead
      // of transmitting on a closed connection.
      open.reset();
      if (Status opened = adapter->Initialize(mode); !opened) {
        open_failed = true;
        return Fail(opened.error());
      }
      open = mode;
      close.Arm([adapter] { adapter->Close(); });
    }
    return adapter->Transmit(bytes);
  };
  const auto outcome =
      success ? nfc::FeedbackOutcome::kSuccess : nfc::FeedbackOutcome::kFailure;
  for (const nfc::ReaderCommand& command :
       nfc::FeedbackCommands(*model, outcome)) {
    Result<Bytes> answer = Fail("not sent");
    if (command.channel == nfc::ReaderCommandChannel::kApdu || escape_as_apdu) {
      answer = send(nfc::TransmitMode::kDirectMode, command.bytes);
    } else {
      answer = send(nfc::TransmitMode::kControlMode, command.bytes);
      if (!answer) {
        // Some stacks carry no control commands to the reader (virtual
        // readers, some remote ones): the reader takes them as APDUs.
        Result<Bytes> as_apdu =
            send(nfc::TransmitMode::kDirectMode, command.bytes);
        // Only an accepted answer shows that the reader takes these commands as APDUs. It is then
        // remembered by name, so later commands and runs skip the control attempt until the reader
        // is released.
        if (as_apdu && nfc::CheckFeedbackAnswer(command, *as_apdu)) {
          escape_as_apdu = true;
          std::lock_guard lock(station_mutex_);
          escape_as_apdu_.insert(name);
        }
        // An APDU that was answered, or that failed on an open connection, replaces the control
        // error. If the card could not be opened, the control error is kept but open_failed is
        // set, so the case below counts as not sent rather than refused.
        if (as_apdu || !open_failed) answer = std::move(as_apdu);
      }
    }
    Status checked = answer ? nfc::CheckFeedbackAnswer(command, *answer)
                            : Fail(answer.error());
    if (!checked) {
      if (open_failed) {
        // The tag was lifted, or the reader is gone: nothing was refused.
        DebugPrint("Reader feedback not sent: {}\n", checked.error().message());
        return;
      }
      std::lock_guard lock(station_mutex_);
      // The insertion succeeds only the first time, which limits the log to one line per reader
      // until AdapterRelease forgets the name. Later runs still try their feedback.
      if (feedback_refused_.insert(name).second) {
        StandardLog(fmt::format(
            "Reader {} refused its LED and buzzer commands (said once; its "
            "runs go on): {}",
            EscapeForLog(name), EscapeForLog(checked.error().message())));
      }
      // The remaining commands are dropped. The run's result is not affected, since this method
      // returns nothing to Execute.
      return;
    }
    if (command.pause_after.count() > 0) {
      // The reader's run lock is still held here, so the next run on it starts only after the
      // signal is over.
      std::this_thread::sleep_for(command.pause_after);
    }
  }
}

ServiceResult<JobRunResource> NfcServiceImpl::RunOnTag(
    const std::string& adapter_id, const std::string& tag_id,
    const TagRunRequest& request) {
  auto adapter = adapter_repo_->GetByID(adapter_id);
  if (!adapter) {
    return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                       adapter.error().message());
  }
  auto tag = tag_repo_->GetByID(tag_id);
  // A tag stored for another reader is answered as not found too, with a message of its own.
  if (!tag || tag->adapter_id != adapter_id) {
    return ServiceFail(
        ErrorKind::kNotFound, kErrTagNotFound,
        tag ? "Adapter with ID " + adapter_id + " does not hold such tag"
            : tag.error().message());
  }
  // The job ID is left empty on purpose: it is what makes Execute treat this as a run outside the
  // queue.
  Job job;
  job.adapter_id = adapter->adapter_id;
  job.adapter_name = adapter->name;
  job.feedback = request.feedback;
  for (const JobStepResource& resource : request.steps) {
    auto step = resource.ToJobStep();
    if (!step) {
      // Steps are converted before the tag is touched, so one malformed step rejects the request
      // without any step having run.
      return ServiceFail(ErrorKind::kWrongFormat, kErrJobWrongFormat,
                         step.error().message());
    }
    job.steps.push_back(std::move(*step));
  }
  std::shared_ptr<nfc::Tag> nfc_tag;
  {
    std::lock_guard lock(station_mutex_);
    // Only runs of the queue are marked here. Another direct run on this reader is no conflict: it
    // is simply waited for at the run lock.
    if (auto running = job_running_on_.find(adapter_id);
        running != job_running_on_.end() && running->second == tag_id) {
      return ServiceFail(ErrorKind::kConflict, kErrTagBusy,
                         "The reader's active job is running on tag " + tag_id);
    }
    if (auto found = field_tags_.find(tag_id); found != field_tags_.end()) {
      // Copying the shared pointer keeps the tag object valid after the lock is given up, even if
      // the tag is released meanwhile.
      nfc_tag = found->second.tag;
    }
  }
  if (nfc_tag == nullptr) {
    return ServiceFail(ErrorKind::kNotFound, kErrTagNotFound,
                       "The tag has left the field");
  }
  job.created_at = Now();
  auto run = Execute(*nfc_tag, *tag, job);
  // Reached when the run could not be recorded. A failed step or a failed connection instead comes
  // back as a run with the error status.
  if (!run) {
    return ServiceFail(ErrorKind::kInternal, kErrJobRunLoadFailed,
                       run.error().message());
  }
  return run->ToResource();
}

std::shared_ptr<NfcServiceImpl> NewNfcService(
    std::shared_ptr<AdapterRepository> adapter_repo,
    std::shared_ptr<TagRepository> tag_repo,
    std::shared_ptr<EventRepository> event_repo,
    std::shared_ptr<JobRepository> job_repo,
    std::shared_ptr<JobRunRepository> job_run_repo,
    std::shared_ptr<JobService> js, std::shared_ptr<WsService> ws,
    const nfc::NfcPlugin& plugin,
    std::shared_ptr<AdapterIdRepository> adapter_ids) {
  return std::make_shared<NfcServiceImpl>(
      std::move(adapter_repo), std::move(tag_repo), std::move(event_repo),
      std::move(job_repo), std::move(job_run_repo), std::move(js),
      std::move(ws), plugin, std::move(adapter_ids));
}

}  // namespace ostrel::service
