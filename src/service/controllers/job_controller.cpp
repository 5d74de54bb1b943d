/*
 * Maps the job routes onto JobService: creating, listing, reading, activating and deleting the
 * jobs of an adapter. Handlers follow one pattern: work out the locale, gather the input, call the
 * service, then return early with an error or write the answer. Reads and creation answer with
 * JSON, while deletions and activation answer 200 with an empty body. The service is shared by the
 * handlers through shared_ptr, so they can outlive the controller that made them.
 */
#include "service/controllers/controllers.h"
#include "service/controllers/responses.h"

namespace ostrel::service {
namespace {

class JobControllerImpl final : public JobController {
 public:
  explicit JobControllerImpl(std::shared_ptr<JobService> service)
      : service_(std::move(service)) {}

  http::Handler CreateJob() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto body = ParseBody(c.Body());
      // A body that cannot be parsed and one that does not fit NewJob are merged into one failure,
      // answered with 400 and the binding error code before the service is called.
      Result<NewJob> new_job =
          body ? NewJob::FromJson(*body) : Fail(body.error());
      if (!new_job) {
        return RespondWithError(400, new_job.error().message(),
                                kErrBindingFailed, locale, c);
      }
      // The adapter comes from the path and is passed beside the body's job, so the route decides
      // which adapter the job is created for.
      auto job = service->CreateJob(*new_job, c.Param("adapter_id"));
      if (!job) return RespondWithError(job.error(), locale, c);
      RespondWithJson(job->ToJson(), c);
    };
  }

  http::Handler DeleteAdapterJobs() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto deleted = service->DeleteAdapterJobs(c.Param("adapter_id"));
      if (!deleted) return RespondWithError(deleted.error(), locale, c);
      c.Write(200, {});
    };
  }

  http::Handler DeleteJob() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto deleted =
          service->DeleteJob(c.Param("job_id"), c.Param("adapter_id"));
      if (!deleted) return RespondWithError(deleted.error(), locale, c);
      c.Write(200, {});
    };
  }

  http::Handler GetJob() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto job = service->GetJob(c.Param("job_id"), c.Param("adapter_id"));
      if (!job) return RespondWithError(job.error(), locale, c);
      RespondWithJson(job->ToJson(), c);
    };
  }

  http::Handler GetJobList() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      // Paging values arrive as query text and are converted together, so the service gets a
      // parsed limit and offset. The status filter is handed on as it came.
      const LimitAndOffset paging =
          LimitAndOffsetParser(c.Query("limit"), c.Query("offset"));
      auto jobs = service->GetJobList(
          c.Param("adapter_id"), c.Query("status"), paging.limit, paging.offset,
          SortDirection(c.Query("sortdir")), SortKey(c.Query("sortby")));
      if (!jobs) return RespondWithError(jobs.error(), locale, c);
      RespondWithJson(jobs->ToJson(), c);
    };
  }

  http::Handler SetJob() override {
    return [service = service_](http::Context& c) {
      const std::string locale = RequestLocale(c);
      auto set = service->SetJob(c.Param("job_id"), c.Param("adapter_id"));
      // The result is used just for its success; the activated job is not sent back, so a client
      // that needs it has to read it again.
      if (!set) return RespondWithError(set.error(), locale, c);
      c.Write(200, {});
    };
  }

 private:
  const std::shared_ptr<JobService> service_;
};

}  // namespace

std::unique_ptr<JobController> NewJobController(
    std::shared_ptr<JobService> service) {
  return std::make_unique<JobControllerImpl>(std::move(service));
}

}  // namespace ostrel::service
