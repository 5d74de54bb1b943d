// The snippet catalogue as the API lists it.
#ifndef OSTREL_SERVICE_SERVICES_SNIPPET_SERVICE_H_
#define OSTREL_SERVICE_SERVICES_SNIPPET_SERVICE_H_

#include <memory>
#include <string>

#include "service/models/snippet.h"
#include "service/repositories/snippet_repository.h"
#include "service/services/service_result.h"

namespace ostrel::service {

class SnippetService {
 public:
  virtual ~SnippetService() = default;

  // The snippets of a category ("tag", "adapter"; empty: every category;
  // another is wrong format "E_NOT_VALID_SNIPPET_CATEGORY") and usage ID
  // (empty: any), in catalogue order, with the Russian descriptions when
  // `locale` is exactly "ru" and the English ones otherwise.
  virtual ServiceResult<SnippetListResource> GetSnippetList(
      const std::string& category_filter, const std::string& usage_id_filter,
      const std::string& locale) = 0;
};

std::shared_ptr<SnippetService> NewSnippetService(
    std::shared_ptr<SnippetRepository> snippet_repo);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_SERVICES_SNIPPET_SERVICE_H_
