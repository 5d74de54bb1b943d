// The recorded runs of jobs as the API shows them.
#ifndef OSTREL_SERVICE_SERVICES_JOB_RUN_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_JOB_RUN_SERVICE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "service/models/job_run.h"
#include "service/models/translate.h"
#include "service/repositories/adapter_repository.h"
#include "service/repositories/job_run_repository.h"
#include "service/services/run_export.h"
#include "service/services/service_result.h"

namespace ostrel::service {

// The resources answered are not translated; the caller translates the step
// messages for its client's language.
class JobRunService {
 public:
  virtual ~JobRunService() = default;

  // The adapter must exist (not found "E_ADAPTER_NOT_FOUND"), the run must
  // exist and belong to that adapter (not found "E_JOB_RUN_NOT_FOUND").
  virtual ServiceResult<JobRunResource> GetJobRun(
      const std::string& job_run_id, const std::string& adapter_id) = 0;
  // A page of the adapter's runs, of one job (empty: any) and status
  // ("started", "success", "error"; another is wrong format
  // "E_NOT_VALID_JOB_RUN_STATUS"; empty: any), newest first, or oldest
  // first when `direction` is descending.
  virtual ServiceResult<JobRunListResource> GetJobRunList(
      const std::string& adapter_id_filter,
      const std::string& job_run_status_filter, const std::string& job_id,
      int64_t limit, int64_t offset, SortDirection direction, SortKey key) = 0;
  // The same page as the list route writes it: the stored runs, shared.
  virtual ServiceResult<JobRunPageResource> GetJobRunPage(
      const std::string& adapter_id_filter,
      const std::string& job_run_status_filter, const std::string& job_id,
      int64_t limit, int64_t offset, SortDirection direction, SortKey key) = 0;
  // Every run of the adapter (empty: any) and job (empty: any) created from
  // `from` to `to` (RFC 3339 times, compared to the millisecond as
  // "created_at" shows them; empty: no bound), oldest first, as "csv" (also
  // for an empty `format`) or "json". An unknown format, a time that cannot
  // be read, or `from` after `to` is wrong format "E_BINDING_FAILED" ("Wrong
  // data format"), the info naming the value. An adapter that is not
  // attached now may still have runs, so it is not looked up. Step messages
  // are translated with `translate`.
  virtual ServiceResult<std::unique_ptr<RunExport>> ExportJobRuns(
      const std::string& format, const std::string& adapter_id,
      const std::string& job_id, const std::string& from, const std::string& to,
      TranslateFunc translate) = 0;
};

std::shared_ptr<JobRunService> NewJobRunService(
    std::shared_ptr<JobRunRepository> job_run_repo,
    std::shared_ptr<AdapterRepository> adapter_repo);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_JOB_RUN_SERVICE_H_
