/*
 * Answers requests for job runs by calling the shared JobRunService and writing what it returns to
 * the request's context. Each handler reads the locale first, because error bodies and translated
 * step messages both depend on it, and a failed service call ends the handler with an error body.
 * A single run and a page of runs are built whole before they are sent, while an export is pulled
 * piece by piece through a stream callback.
 */
#include <fmt/format.h>

#include <memory>
#include <string>

#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"
#include "service/models/debug.h"
#include "service/models/time_text.h"

namespace ostrel::service {
namespace {

class JobRunControllerImpl final : public JobRunController {
 public:
  explicit JobRunControllerImpl(std::shared_ptr<JobRunService> service)
      : service_(std::move(service)) {}

  http::Handler GetJobRun() override {
    // The handler captures its own share of the service rather than `this`, so it stays usable
    // after the controller is gone.
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto run = service->GetJobRun(c.Param("run_id"), c.Param("adapter_id"));
      if (!run) return RespondWithError(run.error(), locale, c);
      run->Translate(TranslatorFor(locale));
      RespondWithJson(run->ToJson(), c);
    };
  }

  http::Handler GetJobRunList() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      const LimitAndOffset paging =
          LimitAndOffsetParser(c.Query("limit"), c.Query("offset"));
      auto runs = service->GetJobRunPage(
          c.Param("adapter_id"), c.Query("status"), c.Query("job_id"),
          paging.limit, paging.offset, SortDirection(c.Query("sortdir")),
          SortKey(c.Query("sortby")));
      if (!runs) return RespondWithError(runs.error(), locale, c);
      const TranslateFunc translate = TranslatorFor(locale);
      // Translation changes the items in place, so it has to come before ToJsonText.
      for (JobRunPageItem& run : runs->items) run.Translate(locale, translate);
      RespondWithJsonText(runs->ToJsonText(), c);
    };
  }

  http::Handler ExportJobRuns() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto exported = service->ExportJobRuns(
          c.Query("format"), c.Query("adapter_id"), c.Query("job_id"),
          c.Query("from"), c.Query("to"), TranslatorFor(locale));
      // This is the last point where a failure can still get an error body: below, the answer is
      // committed to status 200.
      if (!exported) return RespondWithError(exported.error(), locale, c);
      // Shared with the callback, which keeps the export alive for as long as it may be called.
      std::shared_ptr<RunExport> runs = std::move(*exported);
      const bool csv = runs->Format() == RunExportFormat::kCsv;
      c.SetHeader("Content-Type", csv ? "text/csv; charset=utf-8"
                                      : "application/json; charset=utf-8");
      // "runs-2026-12-16.csv": the day of the export, UTC.
      c.SetHeader("Content-Disposition",
                  fmt::format("attachment; filename=\"runs-{}.{}\"",
                              CreatedAtToString(Now()).substr(0, 10),
                              csv ? "csv" : "json"));
      c.SetHeader("Cache-Control", "no-store");
      c.SetHeader("X-Content-Type-Options", "nosniff");
      c.Stream(200, [runs](std::string& out) {
        Result<bool> more = runs->Next(out);
        // Tests the Result, not the bool inside it: a successful `false` means the export is
        // complete and gives kDone below.
        if (!more) {
          DebugPrintError(more.error().Wrap("Run export cut short: {}"));
          return http::StreamStatus::kFailed;
        }
        return *more ? http::StreamStatus::kMore : http::StreamStatus::kDone;
      });
    };
  }

 private:
  const std::shared_ptr<JobRunService> service_;
};

}  // namespace

std::unique_ptr<JobRunController> NewJobRunController(
    std::shared_ptr<JobRunService> service) {
  return std::make_unique<JobRunControllerImpl>(std::move(service));
}

}  // namespace ostrel::service
