// One page of a filtered, sorted list query and the paging rule shared by the
// stores.
#ifndef OSTREL_SERVICE_REPOSITORIES_PAGE_H_
#define OSTREL_SERVICE_REPOSITORIES_PAGE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ostrel::service {

template <typename T>
struct Page {
  // The records of the page, in order.
  std::vector<T> items;
  // How many stored records match the filters, before paging.
  int64_t total = 0;
};

// The part of `count` matching records that a page keeps: an offset that is
// not positive, or at or past the end, drops nothing; a limit that is not
// positive, or not less than what is left, keeps everything left.
struct PageWindow {
  size_t first = 0;
  size_t count = 0;
};

inline PageWindow PageOf(size_t count, int64_t limit, int64_t offset) {
  PageWindow window;
  if (offset > 0 && static_cast<uint64_t>(offset) < count) {
    window.first = static_cast<size_t>(offset);
  }
  window.count = count - window.first;
  if (limit > 0 && static_cast<uint64_t>(limit) < window.count) {
    window.count = static_cast<size_t>(limit);
  }
  return window;
}

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_PAGE_H_
