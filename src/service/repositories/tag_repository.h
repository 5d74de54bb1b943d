// The store of the tags in the readers' fields, in insertion order.
#ifndef OSTREL_SERVICE_REPOSITORIES_TAG_REPOSITORY_H_
#define OSTREL_SERVICE_REPOSITORIES_TAG_REPOSITORY_H_

#include <memory>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "base/result.h"
#include "service/models/tag.h"

namespace ostrel::service {

// Every operation is atomic; results are the caller's own copies.
class TagRepository {
 public:
  virtual ~TagRepository() = default;

  // Rejects a tag whose ID is stored already, or whose UID is stored already
  // on the same adapter (per stored tag, the ID is tested first), else
  // appends it. The same UID may lie on two readers for a moment: a tag
  // moved to another reader before the release on the first was handled.
  virtual Status Add(const Tag& tag) = 0;
  virtual Status DeleteByAdapterID(const std::string& adapter_id) = 0;
  // Removes every tag with that ID; nothing to remove is no error.
  virtual Status DeleteByID(const std::string& tag_id) = 0;
  virtual Result<std::vector<Tag>> GetAll() const = 0;
  // The tags of that adapter (empty: any) and type (0: any), in store order.
  virtual Result<std::vector<Tag>> GetByFilters(const std::string& adapter_id,
                                                TagType tag_type) const = 0;
  virtual Result<Tag> GetByID(const std::string& tag_id) const = 0;
  // The adapter's tag with that UID.
  virtual Result<Tag> GetByUID(const std::string& adapter_id,
                               const Bytes& uid) const = 0;
};

std::shared_ptr<TagRepository> NewTagRepository();

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_TAG_REPOSITORY_H_
