#include "service/services/nfc_service.h"

#include <fmt/format.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/bytes.h"
#include "nfc/core/adapter.h"
#include "nfc/core/driver.h"
#include "nfc/core/target.h"
#include "service/models/adapter.h"
#include "service/models/debug.h"
#include "service/models/enums.h"
#include "service/models/job_run.h"
#include "service/services/event_recorder.h"
#include "service/services/step_runners.h"

namespace ostrel::service {
namespace {

// Runs a cleanup when the scope ends, unless it was never armed.
class AtExit {
 public:
  AtExit() = default;
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;
  ~AtExit() {
    if (cleanup_) cleanup_();
  }
  void Arm(std::function<void()> cleanup) { cleanup_ = std::move(cleanup); }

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

}  // namespace

NfcServiceImpl::NfcServiceImpl(std::shared_ptr<AdapterRepository> adapter_repo,
                               std::shared_ptr<TagRepository> tag_repo,
                               std::shared_ptr<EventRepository> event_repo,
                               std::shared_ptr<JobRepository> job_repo,
                               std::shared_ptr<JobRunRepository> job_run_repo,
                               std::shared_ptr<JobService> js,
                               std::shared_ptr<WsService> ws,
                               const nfc::NfcPlugin& plugin)
    : adapter_repo_(std::move(adapter_repo)),
      tag_repo_(std::move(tag_repo)),
      event_repo_(std::move(event_repo)),
      job_repo_(std::move(job_repo)),
      job_run_repo_(std::move(job_run_repo)),
      js_(std::move(js)),
      ws_(std::move(ws)),
      plugin_(plugin) {}

void NfcServiceImpl::Report(nfc::Context& c, Error error) {
  DebugPrintError(error);
  c.Error(error)->SetPluginMeta(plugin_);
}

void NfcServiceImpl::Start(nfc::NfcManager& manager) {
  DebugPrint("NfcService start\n");
  const nfc::AdapterList adapters = manager.GetAdapters();
  DebugPrint("Found adapters: {}", AdapterNames(adapters));
  for (const auto& nfc_adapter : adapters) {
    if (nfc_adapter == nullptr) continue;
    if (auto added = adapter_repo_->Add(NfcAdapterToAdapter(*nfc_adapter));
        !added) {
      DebugPrintError(
          added.error().Wrap("Could not add adapters to repo: {}\n"));
    }
  }
}

void NfcServiceImpl::AdapterDiscovery(nfc::Context& c) {
  const auto nfc_adapter = c.event()->GetAdapter();
  if (nfc_adapter == nullptr) {
    Report(c, Error("Adapter discovery event without an adapter\n"));
    return;
  }
  DebugPrint("Adapter discovered: {}\n", nfc_adapter->Name());
  const Adapter adapter = NfcAdapterToAdapter(*nfc_adapter);
  if (auto added = adapter_repo_->Add(adapter); !added) {
    Report(c, added.error().Wrap("Could not add adapter to repo. Error: {}\n"));
    return;
  }
  RecordEvent(*event_repo_, *ws_, EventName::kAdapterDiscovery,
              adapter.adapter_id, adapter.name, EventData(adapter.ToResource()),
              false);
}

void NfcServiceImpl::AdapterRelease(nfc::Context& c) {
  const auto nfc_adapter = c.event()->GetAdapter();
  if (nfc_adapter == nullptr) {
    Report(c, Error("Adapter release event without an adapter\n"));
    return;
  }
  DebugPrint("Adapter released: {}\n", nfc_adapter->Name());
  auto adapter = adapter_repo_->GetByName(nfc_adapter->Name());
  if (!adapter) {
    Report(c,
           adapter.error().Wrap("Could not get adapter by name. Error: {}\n"));
    return;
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
  auto adapter = adapter_repo_->GetByName(nfc_adapter->Name());
  if (!adapter) {
    Report(c,
           adapter.error().Wrap("Could not get adapter by name. Error: {}\n"));
    return;
  }
  const Tag tag = NfcTagToTag(*nfc_tag, adapter->adapter_id, adapter->name);
  // A tag still stored under this UID was never released (its release was
  // lost, for instance when the reader service restarted): release it now,
  // so that the tag is served again.
  if (auto stale = tag_repo_->GetByUID(tag.uid)) {
    DebugPrint("Releasing stale tag: {}\n", HexSpaced(stale->uid));
    (void)tag_repo_->DeleteByID(stale->tag_id);
    RecordEvent(*event_repo_, *ws_, EventName::kTagRelease, stale->adapter_id,
                stale->adapter_name, EventData(stale->ToResource()), false);
  }
  if (auto added = tag_repo_->Add(tag); !added) {
    Report(c, added.error().Wrap("Could not add tag to repo. Error: {}\n"));
    return;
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
  if (job->job_id.empty()) {
    DebugPrint("No active job on adapter with id {}", adapter->adapter_id);
    return;
  }
  DebugPrint("Start job proccessing");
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
  auto adapter = adapter_repo_->GetByName(nfc_adapter->Name());
  if (!adapter) {
    Report(c,
           adapter.error().Wrap("Could not get adapter by name. Error: {}\n"));
    return;
  }
  auto tag = tag_repo_->GetByUID(target->GetUID());
  if (!tag) {
    Report(c, tag.error().Wrap("Could not get tag by UID. Error: {}\n"));
    return;
  }
  if (auto deleted = tag_repo_->DeleteByID(tag->tag_id); !deleted) {
    Report(c, deleted.error().Wrap("Could not delete tag by UID. Error: {}\n"));
    return;
  }
  RecordEvent(*event_repo_, *ws_, EventName::kTagRelease, adapter->adapter_id,
              adapter->name, EventData(tag->ToResource()), false);
}

Status NfcServiceImpl::JobRun(const nfc::Tag& nfc_tag, const Tag& tag,
                              const Job& job) {
  const auto target = nfc_tag.GetTarget();
  service::JobRun run = job.ToJobRun();
  if (auto added = job_run_repo_->Add(run); !added) {
    return Fail(added.error().Wrap("Could not add Job Run to repo: {}\n"));
  }
  run.tag = tag;
  RecordEvent(*event_repo_, *ws_, EventName::kRunStarted, run.adapter_id,
              run.adapter_name, EventData(run.ToResource()), true);

  // A job without steps touches nothing: its run succeeds at once.
  const RunMode mode = !job.steps.empty() && job.steps.front().command ==
                                                 Command::kTransmitAdapter
                           ? RunMode::kAdapter
                           : RunMode::kTarget;
  std::shared_ptr<nfc::NfcAdapter> adapter;
  AtExit release;
  if (job.steps.empty()) {
    // Nothing to connect.
  } else if (mode == RunMode::kAdapter) {
    adapter = target ? target->GetAdapter() : nullptr;
    if (adapter != nullptr) {
      // A failed opening shows as failing transmit steps.
      (void)adapter->Initialize(nfc::TransmitMode::kControlMode);
      release.Arm([adapter] { adapter->Close(); });
    }
  } else {
    Status connected =
        target ? target->Connect() : Status(Fail("Tag has no target"));
    if (!connected) {
      // No step ran: the run ends as an error run and is not counted.
      run.status = JobRunStatus::kError;
      if (auto updated = job_run_repo_->Update(run); !updated) {
        return Fail(updated.error().Wrap("Could not update Job Run: {}\n"));
      }
      RecordEvent(*event_repo_, *ws_, EventName::kRunError, run.adapter_id,
                  run.adapter_name, EventData(run.ToResource()), true);
      return Fail(connected.error().Wrap("Could not connect to tag: {}\n"));
    }
    release.Arm([target] { target->Disconnect(); });
  }

  bool success = true;
  for (size_t i = 0; i < job.steps.size(); ++i) {
    StepReport report =
        RunStep(mode, job.steps[i], nfc_tag, tag, adapter.get());
    StepResult& result = run.results[i];
    result.output = std::move(report.outcome.output);
    result.message = std::string(report.message);
    if (report.outcome.success) {
      DebugPrint("Success!\n");
      result.status = CommandStatus::kSuccess;
      continue;
    }
    DebugPrint("Failed!\n");
    result.status = CommandStatus::kError;
    success = false;
    break;
  }
  run.status = success ? JobRunStatus::kSuccess : JobRunStatus::kError;

  if (auto updated = job_run_repo_->Update(run); !updated) {
    return Fail(updated.error().Wrap("Could not update Job Run: {}\n"));
  }
  const EventName end = success ? EventName::kRunSuccess : EventName::kRunError;
  if (auto counted = js_->RunFinished(job.job_id, success); !counted) {
    return Fail(counted.error().Wrap("Could not finish run: {}\n"));
  }
  RecordEvent(*event_repo_, *ws_, end, run.adapter_id, run.adapter_name,
              EventData(run.ToResource()), true);
  return Ok();
}

std::shared_ptr<NfcServiceImpl> NewNfcService(
    std::shared_ptr<AdapterRepository> adapter_repo,
    std::shared_ptr<TagRepository> tag_repo,
    std::shared_ptr<EventRepository> event_repo,
    std::shared_ptr<JobRepository> job_repo,
    std::shared_ptr<JobRunRepository> job_run_repo,
    std::shared_ptr<JobService> js, std::shared_ptr<WsService> ws,
    const nfc::NfcPlugin& plugin) {
  return std::make_shared<NfcServiceImpl>(
      std::move(adapter_repo), std::move(tag_repo), std::move(event_repo),
      std::move(job_repo), std::move(job_run_repo), std::move(js),
      std::move(ws), plugin);
}

}  // namespace ostrel::service
