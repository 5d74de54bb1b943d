// What lets a store of the history file answer a page without walking the
// file: the places of its rows in every list a page reads (RowIndex), and
// its newest rows in a store in memory, from which the first pages are
// copied. Both are read in from the file when the store starts; meanwhile
// the file answers the pages, and the changes made to it wait, to be applied
// once the reading is done.
//
// Changes are made with the database's writer lock held, so they reach the
// index in the order of the file's writes. Pages read it with a shared lock.
#ifndef OSTREL_SERVICE_REPOSITORIES_PAGE_INDEX_H_
#define OSTREL_SERVICE_REPOSITORIES_PAGE_INDEX_H_

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <utility>
#include <vector>

#include "service/repositories/row_index.h"

namespace ostrel::service {

template <typename Recent>
class PageIndex {
 public:
  struct State {
    RowIndex index;
    TextIds texts;
    // The newest rows of the file, and nothing between them that it lacks:
    // a page among them is theirs.
    std::shared_ptr<Recent> recent;
  };
  using Change = std::function<void(State&)>;

  // `make_recent` makes an empty store of the newest rows.
  PageIndex(std::vector<unsigned> masks,
            std::function<std::shared_ptr<Recent>()> make_recent)
      : masks_(std::move(masks)),
        make_recent_(std::move(make_recent)),
        state_(Fresh()) {}

  // A new, empty state.
  State Fresh() const { return State{RowIndex(masks_), {}, make_recent_()}; }

  // Applies `change` once the index is read in, keeps it for then while it
  // is read, and drops it while it is neither.
  void Apply(Change change) {
    std::unique_lock lock(mutex_);
    if (ready_) {
      change(state_);
    } else if (loading_) {
      waiting_.push_back(std::move(change));
    }
  }

  // What `read` gives of the state, with the shared lock held; nothing
  // before the index is read in.
  template <typename Read>
  auto Use(Read&& read) const
      -> std::optional<decltype(read(std::declval<const State&>()))> {
    std::shared_lock lock(mutex_);
    if (!ready_) return std::nullopt;
    return read(state_);
  }

  // The reading of the file begins: changes wait from now on. With the
  // writer lock held, as the reading takes its view of the file.
  void BeginLoad() {
    std::unique_lock lock(mutex_);
    ready_ = false;
    loading_ = true;
    waiting_.clear();
  }
  // The file is read in as `loaded`: the changes that waited are applied
  // to it, and pages use it from now on.
  void FinishLoad(State loaded) {
    std::unique_lock lock(mutex_);
    if (!loading_) return;
    state_ = std::move(loaded);
    for (Change& change : waiting_) change(state_);
    waiting_.clear();
    loading_ = false;
    ready_ = true;
  }
  // The reading failed or was given up: pages stay with the file.
  void AbandonLoad() {
    std::unique_lock lock(mutex_);
    loading_ = false;
    waiting_.clear();
  }

 private:
  const std::vector<unsigned> masks_;
  const std::function<std::shared_ptr<Recent>()> make_recent_;
  mutable std::shared_mutex mutex_;
  State state_;
  bool ready_ = false;
  bool loading_ = false;
  std::vector<Change> waiting_;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_PAGE_INDEX_H_
