// What every job step command offers: its parameters and its output, each
// with a JSON resource. The records of each command are in commands.h.
//
// Parameter and output records are immutable once built and are shared
// between a job, its runs and the stores through shared pointers to const.
#ifndef OSTREL_SERVICE_MODELS_COMMAND_H_
#define OSTREL_SERVICE_MODELS_COMMAND_H_

#include <memory>

#include "base/result.h"
#include "service/models/json.h"

namespace ostrel::service {

class CommandParams;
class CommandParamsResource;
class CommandOutput;
class CommandOutputResource;

using CommandParamsPtr = std::shared_ptr<const CommandParams>;
using CommandParamsResourcePtr = std::shared_ptr<const CommandParamsResource>;
using CommandOutputPtr = std::shared_ptr<const CommandOutput>;
using CommandOutputResourcePtr = std::shared_ptr<const CommandOutputResource>;

class CommandParams {
 public:
  virtual ~CommandParams() = default;
  virtual CommandParamsResourcePtr ToResource() const = 0;
};

class CommandParamsResource {
 public:
  virtual ~CommandParamsResource() = default;
  virtual Result<CommandParamsPtr> ToParams() const = 0;
  // The resource's JSON object.
  virtual OrderedJson ToJson() const = 0;
};

class CommandOutput {
 public:
  virtual ~CommandOutput() = default;
  virtual CommandOutputResourcePtr ToResource() const = 0;
};

class CommandOutputResource {
 public:
  virtual ~CommandOutputResource() = default;
  virtual Result<CommandOutputPtr> ToOutput() const = 0;
  // The resource's JSON object.
  virtual OrderedJson ToJson() const = 0;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_MODELS_COMMAND_H_
