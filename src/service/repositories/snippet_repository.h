// The read-only store of the snippet catalogue.
#ifndef OSTREL_SERVICE_REPOSITORIES_SNIPPET_REPOSITORY_H_
#define OSTREL_SERVICE_REPOSITORIES_SNIPPET_REPOSITORY_H_

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "service/models/snippet.h"

namespace ostrel::service {

class SnippetRepository {
 public:
  virtual ~SnippetRepository() = default;

  // Every snippet, in catalogue order.
  virtual Result<std::vector<Snippet>> GetAll() const = 0;
  // The snippets of the category (0: any) and usage ID (empty: any, else
  // exact), in catalogue order.
  virtual Result<std::vector<Snippet>> GetByFilters(
      SnippetCategory category, const std::string& usage_id) const = 0;
};

// A store holding the catalogue of TestSnippets().
std::shared_ptr<SnippetRepository> NewSnippetRepository();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_SNIPPET_REPOSITORY_H_
