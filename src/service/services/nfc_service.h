// Where the NFC core's events become service state: the readers and tags in
// the stores follow the adapter and tag events, every change is recorded and
// published, and a tag entering the field of a reader with an active job
// gets that job run on it before the handler returns.
#ifndef OSTREL_SERVICE_SERVICES_NFC_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_NFC_SERVICE_H_

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/result.h"
#include "nfc/core/context.h"
#include "nfc/core/manager.h"
#include "nfc/core/plugin.h"
#include "nfc/core/tag.h"
#include "nfc/signature/originality_check.h"
#include "service/models/job.h"
#include "service/models/tag.h"
#include "service/repositories/adapter_ids.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/tag_repository.h"
#include "service/services/job_service.h"
#include "service/services/tag_runner.h"
#include "service/services/ws_service.h"

namespace ostrel::service {

// The handlers report their failures into the event's context, labelled with
// the plugin, and skip the rest of the handler; they never stop the chain.
//
// A reader keeps its adapter ID while the program runs: one that comes back
// under the same name gets the ID it had. Tags are told apart by reader and
// UID: a tag moved to another reader before its release on the first was
// handled lies on both for a moment, and each release removes its own.
class NfcService {
 public:
  virtual ~NfcService() = default;

  virtual void AdapterDiscovery(nfc::Context& c) = 0;
  virtual void AdapterRelease(nfc::Context& c) = 0;
  // Stores the readers the manager knows already, without events. The
  // handlers may be called from before it on: reader events that arrive
  // while it lists the readers wait until it has stored them.
  virtual void Start(nfc::NfcManager& manager) = 0;
  virtual void TagDiscovery(nfc::Context& c) = 0;
  virtual void TargetRelease(nfc::Context& c) = 0;
};

// The station's settings: the reader feedback switch (off stops the LED and
// buzzer of every job) and the public keys that check_signature trusts
// (none: the maker's published keys).
struct StationSettings {
  bool feedback = true;
  std::vector<nfc::TrustedKey> trusted_keys;
};

class NfcServiceImpl final : public NfcService, public TagRunner {
 public:
  // `plugin` labels the errors reported into contexts; it must outlive the
  // service (the plugin owns it). Without `adapter_ids` the service keeps
  // the readers' IDs in memory of its own.
  NfcServiceImpl(std::shared_ptr<AdapterRepository> adapter_repo,
                 std::shared_ptr<TagRepository> tag_repo,
                 std::shared_ptr<EventRepository> event_repo,
                 std::shared_ptr<JobRepository> job_repo,
                 std::shared_ptr<JobRunRepository> job_run_repo,
                 std::shared_ptr<JobService> js, std::shared_ptr<WsService> ws,
                 const nfc::NfcPlugin& plugin,
                 std::shared_ptr<AdapterIdRepository> adapter_ids = nullptr);

  void AdapterDiscovery(nfc::Context& c) override;
  void AdapterRelease(nfc::Context& c) override;
  void Start(nfc::NfcManager& manager) override;
  void TagDiscovery(nfc::Context& c) override;
  void TargetRelease(nfc::Context& c) override;

  // Set before the first tag event.
  void SetStationSettings(StationSettings settings);

  ServiceResult<JobRunResource> RunOnTag(const std::string& adapter_id,
                                         const std::string& tag_id,
                                         const TagRunRequest& request) override;

  // Runs the job's steps on the tag in order until one fails, records the
  // run with one result per step ("run_started", then "run_success" or
  // "run_error") and reports it to the job service, which counts it. An
  // error means the run could not be recorded or reported, or the tag could
  // not be connected (the run then ends as an error run that is not
  // counted); a failing step is no error: the run records it. Once
  // "run_started" is recorded the run's end event follows in every case,
  // also when the job was deleted meanwhile.
  // After the run, with the job's "feedback" (and the global switch on),
  // the reader signals the outcome with its LED and buzzer; a reader that
  // refuses fails nothing. Runs of one reader take turns.
  Status JobRun(const nfc::Tag& nfc_tag, const Tag& tag, const Job& job);

 private:
  // Logs the error and records it into the context, labelled with the
  // plugin.
  void Report(nfc::Context& c, Error error);
  // The stored adapter of the reader with that name; waits while Start
  // stores the readers.
  Result<Adapter> StoredAdapter(const std::string& name) const;
  // The adapter to store for a core adapter: the ID its name had before, or
  // a new one.
  Adapter AdapterFor(const nfc::NfcAdapter& nfc_adapter) const;
  // Gives a reader's queue its active job when it has pending jobs and
  // none active, as after a restart: the oldest, as whenever the service
  // picks the next job itself.
  void ResumeQueue(const std::string& adapter_id);

  // JobRun, with the run itself: a run of a job (non-empty ID) is counted.
  Result<service::JobRun> Execute(const nfc::Tag& nfc_tag, const Tag& tag,
                                  const Job& job);
  // What a run takes from the station settings when it starts.
  struct RunSettings {
    std::vector<nfc::TrustedKey> trusted_keys;
    bool feedback = false;
  };
  // The settings for the job's run; a counted run marks the tag as the one
  // its reader's active job is running on.
  RunSettings StartRunning(const Job& job, const Tag& tag, bool counted);
  // Stores the job's new run on the tag and records "run_started".
  Result<service::JobRun> RecordRunStart(const Job& job, const Tag& tag);
  // Ends a run whose tag could not be connected as an error run ("run_error")
  // that is not counted: a run of a job fails with `error`, another answers
  // the run.
  Result<service::JobRun> EndUnconnectedRun(
      service::JobRun& run, const std::shared_ptr<nfc::NfcTarget>& target,
      bool feedback, bool counted, const Error& error);
  // Stores the run's outcome, reports a counted run to the job service and
  // records "run_success" or "run_error", all three whatever fails.
  Result<service::JobRun> RecordRunEnd(service::JobRun run, const Job& job,
                                       bool counted, bool success);
  // The lock that makes the runs of one reader take turns.
  std::mutex& RunLock(const std::string& adapter_id);
  // Signals the outcome on the reader; a refusal fails nothing and is
  // logged once per reader.
  void Feedback(const std::shared_ptr<nfc::NfcTarget>& target, bool success);

  const std::shared_ptr<AdapterRepository> adapter_repo_;
  const std::shared_ptr<TagRepository> tag_repo_;
  const std::shared_ptr<EventRepository> event_repo_;
  const std::shared_ptr<JobRepository> job_repo_;
  const std::shared_ptr<JobRunRepository> job_run_repo_;
  const std::shared_ptr<JobService> js_;
  const std::shared_ptr<WsService> ws_;
  const nfc::NfcPlugin& plugin_;
  const std::shared_ptr<AdapterIdRepository> adapter_ids_;
  // Held exclusively while the readers are listed and stored at start and
  // while a reader is added or removed; shared while a tag event looks its
  // reader up.
  mutable std::shared_mutex adapters_mutex_;

  // Guards what follows.
  std::mutex station_mutex_;
  StationSettings station_;
  // The core tag of each stored tag ID, while it lies in the field, with
  // its adapter ID.
  struct FieldTag {
    std::string adapter_id;
    std::shared_ptr<nfc::Tag> tag;
  };
  std::map<std::string, FieldTag> field_tags_;
  // Per adapter ID: the lock of its runs, and the tag its active job's run
  // is working on now.
  std::map<std::string, std::unique_ptr<std::mutex>> run_locks_;
  std::map<std::string, std::string> job_running_on_;
  // Readers whose refusal of the feedback commands has been logged (it is
  // logged once; they are asked again each run), and those whose escape
  // commands travel as APDUs.
  std::set<std::string> feedback_refused_;
  std::set<std::string> escape_as_apdu_;
};

std::shared_ptr<NfcServiceImpl> NewNfcService(
    std::shared_ptr<AdapterRepository> adapter_repo,
    std::shared_ptr<TagRepository> tag_repo,
    std::shared_ptr<EventRepository> event_repo,
    std::shared_ptr<JobRepository> job_repo,
    std::shared_ptr<JobRunRepository> job_run_repo,
    std::shared_ptr<JobService> js, std::shared_ptr<WsService> ws,
    const nfc::NfcPlugin& plugin,
    std::shared_ptr<AdapterIdRepository> adapter_ids = nullptr);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_NFC_SERVICE_H_
