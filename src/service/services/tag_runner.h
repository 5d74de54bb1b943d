// Acting on a tag in a reader's field at once, outside the reader's queue:
// a list of steps run now, on the tag lying there, and the finished run.
#ifndef OSTREL_SERVICE_SERVICES_TAG_RUNNER_H_
#define OSTREL_SERVICE_SERVICES_TAG_RUNNER_H_

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "base/result.h"
#include "service/models/job.h"
#include "service/models/job_run.h"
#include "service/services/service_result.h"

namespace ostrel::service {

// The body of POST /adapters/:adapter_id/tags/:tag_id/run: {"steps",
// "feedback"}. "steps" is required and holds at least one step; "feedback"
// (default false) has the reader signal the outcome.
struct TagRunRequest {
  std::vector<JobStepResource> steps;
  bool feedback = false;

  static Result<TagRunRequest> FromJson(const nlohmann::json& value);
};

// The most steps a request may run.
inline constexpr size_t kMaxTagRunSteps = 64;

class TagRunner {
 public:
  virtual ~TagRunner() = default;
  // Runs the steps on the tag now and answers the finished run, which is
  // stored and published like a job's run (with an empty job ID) and
  // counted by no job. Not found "E_ADAPTER_NOT_FOUND", not found
  // "E_TAG_NOT_FOUND" (also for a tag that has left the field), wrong format
  // "E_JOB_WRONG_FORMAT", conflict "E_TAG_BUSY" while the reader's active job
  // runs on the tag. A run on another tag of the reader is waited for.
  virtual ServiceResult<JobRunResource> RunOnTag(
      const std::string& adapter_id, const std::string& tag_id,
      const TagRunRequest& request) = 0;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_TAG_RUNNER_H_
