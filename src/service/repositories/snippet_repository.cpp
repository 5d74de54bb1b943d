/*
 * Serves the fixed snippet catalogue, whole or filtered by category and usage ID, and returns
 * copies the caller may change.
 */
#include "service/repositories/snippet_repository.h"

#include "service/repositories/snippets.h"

namespace ostrel::service {
namespace {

// The catalogue never changes, so reads need no lock.
class SnippetRepo final : public SnippetRepository {
 public:
  // Only a reference is kept, so the vector must outlive the store; TestSnippets() returns a
  // static one.
  explicit SnippetRepo(const std::vector<Snippet>& snippets)
      : snippets_(snippets) {}

  Result<std::vector<Snippet>> GetAll() const override { return snippets_; }

  Result<std::vector<Snippet>> GetByFilters(
      SnippetCategory category, const std::string& usage_id) const override {
    std::vector<Snippet> result;
    for (const Snippet& snippet : snippets_) {
      // A snippet must pass both filters; kUnknown and an empty usage ID each let everything
      // through.
      if (category != SnippetCategory::kUnknown &&
          snippet.category != category) {
        continue;
      }
      if (!usage_id.empty() && snippet.usage_id != usage_id) continue;
      result.push_back(snippet);
    }
    return result;
  }

 private:
  const std::vector<Snippet>& snippets_;
};

}  // namespace

std::shared_ptr<SnippetRepository> NewSnippetRepository() {
  return std::make_shared<SnippetRepo>(TestSnippets());
}

}  // namespace ostrel::service
