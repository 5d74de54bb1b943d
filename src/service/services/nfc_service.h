// Where the NFC core's events become service state: the readers and tags in
// the stores follow the adapter and tag events, every change is recorded and
// published, and a tag entering the field of a reader with an active job
// gets that job run on it before the handler returns.
#ifndef OSTREL_SERVICE_SERVICES_NFC_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_NFC_SERVICE_H_

#include <memory>

#include "base/result.h"
#include "nfc/core/context.h"
#include "nfc/core/manager.h"
#include "nfc/core/plugin.h"
#include "nfc/core/tag.h"
#include "service/models/job.h"
#include "service/models/tag.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/tag_repository.h"
#include "service/services/job_service.h"
#include "service/services/ws_service.h"

namespace ostrel::service {

// The handlers report their failures into the event's context, labelled with
// the plugin, and skip the rest of the handler; they never stop the chain.
class NfcService {
 public:
  virtual ~NfcService() = default;

  virtual void AdapterDiscovery(nfc::Context& c) = 0;
  virtual void AdapterRelease(nfc::Context& c) = 0;
  // Stores the readers the manager knows already, without events.
  virtual void Start(nfc::NfcManager& manager) = 0;
  virtual void TagDiscovery(nfc::Context& c) = 0;
  virtual void TargetRelease(nfc::Context& c) = 0;
};

class NfcServiceImpl final : public NfcService {
 public:
  // `plugin` labels the errors reported into contexts; it must outlive the
  // service (the plugin owns it).
  NfcServiceImpl(std::shared_ptr<AdapterRepository> adapter_repo,
                 std::shared_ptr<TagRepository> tag_repo,
                 std::shared_ptr<EventRepository> event_repo,
                 std::shared_ptr<JobRepository> job_repo,
                 std::shared_ptr<JobRunRepository> job_run_repo,
                 std::shared_ptr<JobService> js, std::shared_ptr<WsService> ws,
                 const nfc::NfcPlugin& plugin);

  void AdapterDiscovery(nfc::Context& c) override;
  void AdapterRelease(nfc::Context& c) override;
  void Start(nfc::NfcManager& manager) override;
  void TagDiscovery(nfc::Context& c) override;
  void TargetRelease(nfc::Context& c) override;

  // Runs the job's steps on the tag in order until one fails, records the
  // run with one result per step ("run_started", then "run_success" or
  // "run_error") and reports it to the job service, which counts it. An
  // error means the run could not be recorded or reported, or the tag could
  // not be connected (the run then ends as an error run that is not
  // counted); a failing step is no error: the run records it.
  Status JobRun(const nfc::Tag& nfc_tag, const Tag& tag, const Job& job);

 private:
  // Logs the error and records it into the context, labelled with the
  // plugin.
  void Report(nfc::Context& c, Error error);

  const std::shared_ptr<AdapterRepository> adapter_repo_;
  const std::shared_ptr<TagRepository> tag_repo_;
  const std::shared_ptr<EventRepository> event_repo_;
  const std::shared_ptr<JobRepository> job_repo_;
  const std::shared_ptr<JobRunRepository> job_run_repo_;
  const std::shared_ptr<JobService> js_;
  const std::shared_ptr<WsService> ws_;
  const nfc::NfcPlugin& plugin_;
};

std::shared_ptr<NfcServiceImpl> NewNfcService(
    std::shared_ptr<AdapterRepository> adapter_repo,
    std::shared_ptr<TagRepository> tag_repo,
    std::shared_ptr<EventRepository> event_repo,
    std::shared_ptr<JobRepository> job_repo,
    std::shared_ptr<JobRunRepository> job_run_repo,
    std::shared_ptr<JobService> js, std::shared_ptr<WsService> ws,
    const nfc::NfcPlugin& plugin);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_NFC_SERVICE_H_
