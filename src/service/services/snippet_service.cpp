/*
 * Answers snippet list requests: the category text is parsed, the repository is asked for the
 * matching snippets, and each one is turned into its resource for the locale. Failures leave as a
 * ServiceError, so a caller gets either the whole list or an error. The service keeps nothing but
 * its repository.
 */
#include "service/services/snippet_service.h"

#include <utility>

#include "service/models/enums.h"

namespace ostrel::service {
namespace {

class SnippetServiceImpl final : public SnippetService {
 public:
  explicit SnippetServiceImpl(std::shared_ptr<SnippetRepository> snippet_repo)
      : snippet_repo_(std::move(snippet_repo)) {}

  ServiceResult<SnippetListResource> GetSnippetList(
      const std::string& category_filter, const std::string& usage_id_filter,
      const std::string& locale) override {
    // kUnknown stands for no category filter and stays when the text is empty; a text that does
    // not parse ends the call before the repository is read.
    SnippetCategory category = SnippetCategory::kUnknown;
    if (!category_filter.empty()) {
      auto parsed = StringToSnippetCategory(category_filter);
      if (!parsed) {
        return ServiceFail(ErrorKind::kWrongFormat, kErrNotValidSnippetCategory,
                           "Category '" + category_filter + "' not exist");
      }
      category = *parsed;
    }
    auto snippets = snippet_repo_->GetByFilters(category, usage_id_filter);
    if (!snippets) {
      return ServiceFail(ErrorKind::kInternal, kErrSnippetLoadFailed,
                         snippets.error().message());
    }
    SnippetListResource list;
    list.reserve(snippets->size());
    for (const Snippet& snippet : *snippets) {
      list.push_back(snippet.ToResource(locale));
    }
    return list;
  }

 private:
  const std::shared_ptr<SnippetRepository> snippet_repo_;
};

}  // namespace

std::shared_ptr<SnippetService> NewSnippetService(
    std::shared_ptr<SnippetRepository> snippet_repo) {
  return std::make_shared<SnippetServiceImpl>(std::move(snippet_repo));
}

}  // namespace ostrel::service
