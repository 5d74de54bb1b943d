/*
 * Reads job runs for the API: one run, a page of them, or an export. The single and list calls
 * first require the adapter to be stored, then query the run repository and convert what it gives.
 * GetJobRunList and GetJobRunPage validate alike through CheckFilters but use different queries
 * and item types. ExportJobRuns does not look up the adapter: it turns its text arguments into a
 * format and a scan, which it hands to NewRunExport.
 */
#include "service/services/job_run_service.h"

#include <chrono>
#include <optional>
#include <tuple>
#include <utility>

#include "service/models/enums.h"
#include "service/models/time_text.h"

namespace ostrel::service {
namespace {

class JobRunServiceImpl final : public JobRunService {
 public:
  JobRunServiceImpl(std::shared_ptr<JobRunRepository> job_run_repo,
                    std::shared_ptr<AdapterRepository> adapter_repo)
      : job_run_repo_(std::move(job_run_repo)),
        adapter_repo_(std::move(adapter_repo)) {}

  ServiceResult<JobRunResource> GetJobRun(
      const std::string& job_run_id, const std::string& adapter_id) override {
    if (auto adapter = adapter_repo_->GetByID(adapter_id); !adapter) {
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    auto run = job_run_repo_->GetByJobRunID(job_run_id);
    if (!run) {
      return ServiceFail(ErrorKind::kNotFound, kErrJobRunNotFound,
                         run.error().message());
    }
    // The run was looked up by its ID alone, so its adapter has to be compared here. A run of
    // another adapter gets the same kind and code as a run that does not exist; only the message
    // differs.
    if (run->adapter_id != adapter_id) {
      return ServiceFail(
          ErrorKind::kNotFound, kErrJobRunNotFound,
          "Adapter with ID " + adapter_id + " do not have such job run");
    }
    return run->ToResource();
  }

  ServiceResult<JobRunListResource> GetJobRunList(
      const std::string& adapter_id_filter,
      const std::string& job_run_status_filter, const std::string& job_id,
      int64_t limit, int64_t offset, SortDirection direction,
      SortKey key) override {
    auto status = CheckFilters(adapter_id_filter, job_run_status_filter);
    if (!status) return tl::unexpected(std::move(status.error()));
    auto page = job_run_repo_->GetByFilters(adapter_id_filter, job_id, *status,
                                            limit, offset, direction, key);
    if (!page) {
      return ServiceFail(ErrorKind::kInternal, kErrJobRunLoadFailed,
                         page.error().message());
    }
    return JobRunListResource::Of(
        page->total, limit, offset, std::move(page->items),
        [](const JobRun& run) { return run.ToResource(); });
  }

  ServiceResult<JobRunPageResource> GetJobRunPage(
      const std::string& adapter_id_filter,
      const std::string& job_run_status_filter, const std::string& job_id,
      int64_t limit, int64_t offset, SortDirection direction,
      SortKey key) override {
    auto status = CheckFilters(adapter_id_filter, job_run_status_filter);
    if (!status) return tl::unexpected(std::move(status.error()));
    auto page = job_run_repo_->GetSharedByFilters(
        adapter_id_filter, job_id, *status, limit, offset, direction, key);
    if (!page) {
      return ServiceFail(ErrorKind::kInternal, kErrJobRunLoadFailed,
                         page.error().message());
    }
    return JobRunPageResource::Of(page->total, limit, offset,
                                  std::move(page->items), JobRunPageItem::Of);
  }

  ServiceResult<std::unique_ptr<RunExport>> ExportJobRuns(
      const std::string& format, const std::string& adapter_id,
      const std::string& job_id, const std::string& from, const std::string& to,
      TranslateFunc translate) override {
    // An empty format means CSV. The names are matched exactly, in lower case, and any other text
    // is refused before the times are read.
    RunExportFormat export_format = RunExportFormat::kCsv;
    if (format == "json") {
      export_format = RunExportFormat::kJson;
    } else if (!format.empty() && format != "csv") {
      return ServiceFail(ErrorKind::kWrongFormat, kErrBindingFailed,
                         "Format '" + format + "' not exist");
    }
    // Both time bounds start unset, and an empty text leaves its bound so.
    JobRunScan scan{.adapter_id = adapter_id, .job_id = job_id};
    using std::chrono::floor;
    using std::chrono::milliseconds;
    // The pointers let one loop body fill both bounds; the flag marks "to", which is widened after
    // rounding.
    for (const auto& [text, bound, end] :
         {std::tuple{&from, &scan.from, false}, {&to, &scan.to, true}}) {
      if (text->empty()) continue;
      const std::optional<TimePoint> time = ParseTimeText(*text);
      if (!time) {
        return ServiceFail(
            ErrorKind::kWrongFormat, kErrBindingFailed,
            "Time '" + *text + "' is not an RFC 3339 date and time");
      }
      // A run's time is shown to the millisecond: "to" takes the whole of
      // its last millisecond.
      *bound = floor<milliseconds>(*time);
      // A "to" of 12:00:00.2503 is floored to .250 and then moved to one clock tick before .251,
      // so a run created at .2509, which is shown as .250, does not lie after it.
      if (end) **bound += milliseconds(1) - TimePoint::duration(1);
    }
    // Compared after rounding, so two times within one millisecond pass in either order: "from"
    // .2507 and "to" .2503 become .250 and just under .251. With either bound unset there is
    // nothing to compare.
    if (scan.from && scan.to && *scan.from > *scan.to) {
      return ServiceFail(ErrorKind::kWrongFormat, kErrBindingFailed,
                         "Time '" + from + "' is after '" + to + "'");
    }
    return NewRunExport(job_run_repo_, std::move(scan), export_format,
                        std::move(translate));
  }

 private:
  // The adapter must be stored; the status filter, when given, is the
  // status to list.
  ServiceResult<JobRunStatus> CheckFilters(
      const std::string& adapter_id_filter,
      const std::string& job_run_status_filter) const {
    // Looked up even when the ID is empty, unlike the adapter filter of the event lists. This
    // comes first, so an unknown adapter is reported before a bad status.
    if (auto adapter = adapter_repo_->GetByID(adapter_id_filter); !adapter) {
      return ServiceFail(ErrorKind::kNotFound, kErrAdapterNotFound,
                         adapter.error().message());
    }
    // kUnknown stands for "any status" in the queries; a text that does not parse is an error
    // instead.
    if (job_run_status_filter.empty()) return JobRunStatus::kUnknown;
    auto parsed = StringToJobRunStatus(job_run_status_filter);
    if (!parsed) {
      return ServiceFail(
          ErrorKind::kWrongFormat, kErrNotValidJobRunStatus,
          "Job run status '" + job_run_status_filter + "' not exist");
    }
    return *parsed;
  }

  const std::shared_ptr<JobRunRepository> job_run_repo_;
  const std::shared_ptr<AdapterRepository> adapter_repo_;
};

}  // namespace

std::shared_ptr<JobRunService> NewJobRunService(
    std::shared_ptr<JobRunRepository> job_run_repo,
    std::shared_ptr<AdapterRepository> adapter_repo) {
  return std::make_shared<JobRunServiceImpl>(std::move(job_run_repo),
                                             std::move(adapter_repo));
}

}  // namespace ostrel::service
