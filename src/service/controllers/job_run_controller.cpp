#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"

namespace ostrel::service {
namespace {

class JobRunControllerImpl final : public JobRunController {
 public:
  explicit JobRunControllerImpl(std::shared_ptr<JobRunService> service)
      : service_(std::move(service)) {}

  http::Handler GetJobRun() override {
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
      runs->Translate(TranslatorFor(locale));
      RespondWithJsonText(runs->ToJsonText(), c);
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
