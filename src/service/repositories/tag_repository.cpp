/*
 * Keeps the tags in a vector in memory and answers each lookup by walking it from the oldest tag,
 * with no index. Writers take the mutex exclusively and readers share it, so lookups can run side
 * by side but not during a change. Add alone enforces uniqueness, which is why the lookups by ID
 * and by UID can stop at their first match.
 */
#include "service/repositories/tag_repository.h"

#include <mutex>
#include <shared_mutex>

namespace ostrel::service {
namespace {

// UIDs come from the tag; error texts show them as hex so that no raw byte
// reaches a log line or a JSON answer.
std::string UidText(const Bytes& uid) { return HexSpaced(uid); }

class TagRepo final : public TagRepository {
 public:
  // Both tests run on one stored tag before the next is looked at, so store order decides the
  // error: if the first stored tag has the same adapter and UID and the second has the same ID,
  // the UID error is returned. The exclusive lock spans the scan and the append, so two concurrent
  // calls cannot both add the same tag.
  Status Add(const Tag& tag) override {
    std::unique_lock lock(mutex_);
    for (const auto& stored : tags_) {
      if (stored->tag_id == tag.tag_id) {
        return Fail("Tag with ID {} already exist", tag.tag_id);
      }
      if (stored->adapter_id == tag.adapter_id && stored->uid == tag.uid) {
        return Fail("Tag with uid {} already exist", UidText(tag.uid));
      }
    }
    tags_.push_back(std::make_shared<const Tag>(tag));
    return Ok();
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    std::unique_lock lock(mutex_);
    std::erase_if(tags_, [&](const auto& stored) {
      return stored->adapter_id == adapter_id;
    });
    return Ok();
  }

  Status DeleteByID(const std::string& tag_id) override {
    std::unique_lock lock(mutex_);
    std::erase_if(tags_,
                  [&](const auto& stored) { return stored->tag_id == tag_id; });
    return Ok();
  }

  // Takes no lock itself: GetByFilters locks mutex_, which a thread must not lock twice.
  Result<std::vector<Tag>> GetAll() const override {
    return GetByFilters("", TagType::kUnknown);
  }

  Result<std::vector<Tag>> GetByFilters(const std::string& adapter_id,
                                        TagType tag_type) const override {
    std::shared_lock lock(mutex_);
    std::vector<Tag> result;
    for (const auto& stored : tags_) {
      if (!adapter_id.empty() && stored->adapter_id != adapter_id) continue;
      if (tag_type != TagType::kUnknown && stored->type != tag_type) continue;
      result.push_back(*stored);
    }
    return result;
  }

  Result<Tag> GetByID(const std::string& tag_id) const override {
    std::shared_lock lock(mutex_);
    for (const auto& stored : tags_) {
      if (stored->tag_id == tag_id) return *stored;
    }
    return Fail("Tag with id {} not exist", tag_id);
  }

  Result<Tag> GetByUID(const std::string& adapter_id,
                       const Bytes& uid) const override {
    std::shared_lock lock(mutex_);
    for (const auto& stored : tags_) {
      if (stored->adapter_id == adapter_id && stored->uid == uid) {
        return *stored;
      }
    }
    return Fail("Tag with uid {} not exist", UidText(uid));
  }

 private:
  // Mutable so that the const lookups can lock it.
  mutable std::shared_mutex mutex_;
  // Insertion order. Stored tags are never changed.
  std::vector<std::shared_ptr<const Tag>> tags_;
};

}  // namespace

std::shared_ptr<TagRepository> NewTagRepository() {
  return std::make_shared<TagRepo>();
}

}  // namespace ostrel::service
