// Lists of stored records kept in creation-time order, oldest first, so that
// the time sorts of the list queries need no sorting at all, and a store
// that is full drops its oldest record at no cost.
#ifndef OSTREL_SERVICE_REPOSITORIES_TIME_ORDERED_H_
#define OSTREL_SERVICE_REPOSITORIES_TIME_ORDERED_H_

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

#include "service/repositories/page.h"

namespace ostrel::service {

template <typename T>
using TimeOrdered = std::deque<std::shared_ptr<const T>>;

// Inserts after every record created at the same time or earlier. Records
// are nearly always created in order, so this is an append.
template <typename T>
void InsertByTime(TimeOrdered<T>& list, std::shared_ptr<const T> record) {
  if (list.empty() || list.back()->created_at <= record->created_at) {
    list.push_back(std::move(record));
    return;
  }
  auto position = std::upper_bound(list.begin(), list.end(), record->created_at,
                                   [](const auto& time, const auto& stored) {
                                     return time < stored->created_at;
                                   });
  list.insert(position, std::move(record));
}

// Removes `record` from `list`, where it is nearly always the first.
template <typename T>
void RemoveRecord(TimeOrdered<T>& list,
                  const std::shared_ptr<const T>& record) {
  if (!list.empty() && list.front() == record) {
    list.pop_front();
    return;
  }
  if (auto it = std::find(list.begin(), list.end(), record); it != list.end()) {
    list.erase(it);
  }
}

// One page of `list`, each record made into a result by `convert`: newest
// first, or oldest first when `oldest_first` ("desc" on a time key).
template <typename T, typename Convert>
auto CopyPageWith(const TimeOrdered<T>& list, bool oldest_first, int64_t limit,
                  int64_t offset, Convert convert) {
  using Out = std::decay_t<decltype(convert(std::declval<const T&>()))>;
  const PageWindow window = PageOf(list.size(), limit, offset);
  std::vector<Out> items;
  items.reserve(window.count);
  for (size_t i = 0; i < window.count; ++i) {
    const size_t rank = window.first + i;
    const size_t index = oldest_first ? rank : list.size() - 1 - rank;
    items.push_back(convert(*list[index]));
  }
  return items;
}

// Drops up to `max_count` of the oldest records of `list` created before
// `before`, a few at a time with `mutex` held, so that no reader or writer
// waits long; `take` removes the oldest record from the store (from `list`
// and whatever else indexes it) and gives it. The records are freed with
// the mutex let go. Returns how many went.
template <typename T, typename Time, typename Mutex, typename Take>
size_t DropOlderThan(const TimeOrdered<T>& list, Mutex& mutex, Time before,
                     size_t max_count, Take take) {
  constexpr size_t kPerLock = 256;
  std::vector<std::shared_ptr<const T>> dropped;
  size_t count = 0;
  while (count < max_count) {
    std::unique_lock lock(mutex);
    for (size_t i = 0; i < kPerLock && count < max_count; ++i, ++count) {
      if (list.empty() || list.front()->created_at >= before) break;
      dropped.push_back(take());
    }
    const bool more = !list.empty() && list.front()->created_at < before;
    lock.unlock();
    dropped.clear();
    if (!more) break;
  }
  return count;
}

// One page of `list`, as CopyPageWith gives it, sharing the stored records.
template <typename T>
std::vector<std::shared_ptr<const T>> SharePage(const TimeOrdered<T>& list,
                                                bool oldest_first,
                                                int64_t limit, int64_t offset) {
  const PageWindow window = PageOf(list.size(), limit, offset);
  std::vector<std::shared_ptr<const T>> items;
  items.reserve(window.count);
  for (size_t i = 0; i < window.count; ++i) {
    const size_t rank = window.first + i;
    items.push_back(list[oldest_first ? rank : list.size() - 1 - rank]);
  }
  return items;
}

// Copies one page of `list`, as CopyPageWith does.
template <typename T>
std::vector<T> CopyPage(const TimeOrdered<T>& list, bool oldest_first,
                        int64_t limit, int64_t offset) {
  return CopyPageWith(list, oldest_first, limit, offset,
                      [](const T& record) { return record; });
}

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_TIME_ORDERED_H_
