// What the service operations behind the API answer: a value, or the
// ServiceError that the API turns into its error response.
#ifndef OSTREL_SERVICE_SERVICES_SERVICE_RESULT_H_
#define OSTREL_SERVICE_SERVICES_SERVICE_RESULT_H_

#include <string>
#include <tl/expected.hpp>
#include <utility>

#include "service/models/service_error.h"

namespace ostrel::service {

template <typename T>
using ServiceResult = tl::expected<T, ServiceError>;
using ServiceStatus = tl::expected<void, ServiceError>;

// The unexpected value of any ServiceResult.
inline tl::unexpected<ServiceError> ServiceFail(ErrorKind kind,
                                                std::string message,
                                                std::string info) {
  return tl::unexpected<ServiceError>(
      ServiceError(kind, std::move(message), std::move(info)));
}

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_SERVICE_RESULT_H_
