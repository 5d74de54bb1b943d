// Lists of stored records kept in creation-time order, oldest first, so that
// the time sorts of the list queries need no sorting at all, and a store
// that is full drops its oldest record at no cost.
#ifndef OSTREL_SERVICE_REPOSITORIES_TIME_ORDERED_H_
#define OSTREL_SERVICE_REPOSITORIES_TIME_ORDERED_H_

#include <algorithm>
#include <deque>
#include <memory>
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
