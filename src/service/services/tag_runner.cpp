/*
 * Reads a run request from its JSON body and checks the number of steps before parsing any of
 * them; the first error ends the read, so a caller gets a complete request or none.
 */
#include "service/services/tag_runner.h"

#include "base/json_fields.h"
#include "service/models/json.h"

namespace ostrel::service {

Result<TagRunRequest> TagRunRequest::FromJson(const nlohmann::json& value) {
  if (!value.is_object()) {
    return Fail("json: cannot unmarshal {} into a run request object",
                JsonTypeName(value));
  }
  JsonFieldReader fields(value, kRequestFieldStyle);
  TagRunRequest request;
  if (Status s = fields.Bool("feedback", request.feedback); !s) {
    return Fail(s.error());
  }
  Result<const nlohmann::json*> steps = fields.Array("steps");
  if (!steps) return Fail(steps.error());
  // A null pointer and an empty array get the same answer. The upper limit below is inclusive: 64
  // steps pass, 65 are refused.
  if (*steps == nullptr || (*steps)->empty()) {
    return Fail("Field 'steps' should hold at least one step");
  }
  if ((*steps)->size() > kMaxTagRunSteps) {
    return Fail("Field 'steps' holds {} steps, more than {}", (*steps)->size(),
                kMaxTagRunSteps);
  }
  for (const nlohmann::json& element : **steps) {
    Result<JobStepResource> step = JobStepResource::FromJson(element);
    if (!step) return Fail(step.error());
    request.steps.push_back(std::move(*step));
  }
  return request;
}

}  // namespace ostrel::service
