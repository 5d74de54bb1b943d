// The order a list query asks for: a direction and a key. The API reads them
// from a request's "sortdir" and "sortby"; the stores and services take them
// typed. Each converts from the request's text, so that a caller holding the
// text may pass it where the order is taken.
#ifndef OSTREL_SERVICE_REPOSITORIES_SORT_ORDER_H_
#define OSTREL_SERVICE_REPOSITORIES_SORT_ORDER_H_

#include <string_view>

namespace ostrel::service {

class SortDirection {
 public:
  enum Value { kAscending, kDescending };

  constexpr SortDirection(Value value = kAscending) : value_(value) {}
  // "desc" exactly, and nothing else, is the descending direction.
  constexpr SortDirection(std::string_view sortdir)
      : value_(sortdir == "desc" ? kDescending : kAscending) {}
  constexpr SortDirection(const char* sortdir)
      : SortDirection(std::string_view(sortdir)) {}

  constexpr bool IsDescending() const { return value_ == kDescending; }

  friend constexpr bool operator==(SortDirection, SortDirection) = default;

 private:
  Value value_;
};

// The key of a job list; event and run lists are always in time order.
class SortKey {
 public:
  enum Value {
    kCreatedAt,
    kName,
    kRepeat,
    kTotalRuns,
    kSuccessRuns,
    kErrorRuns
  };

  constexpr SortKey(Value value = kCreatedAt) : value_(value) {}
  // "name", "repeat", "total_runs", "success_runs" and "error_runs" name
  // their keys; any other text is the creation time.
  constexpr SortKey(std::string_view sortby) : value_(FromText(sortby)) {}
  constexpr SortKey(const char* sortby) : SortKey(std::string_view(sortby)) {}

  constexpr Value value() const { return value_; }

  friend constexpr bool operator==(SortKey, SortKey) = default;

 private:
  static constexpr Value FromText(std::string_view sortby) {
    if (sortby == "name") return kName;
    if (sortby == "repeat") return kRepeat;
    if (sortby == "total_runs") return kTotalRuns;
    if (sortby == "success_runs") return kSuccessRuns;
    if (sortby == "error_runs") return kErrorRuns;
    return kCreatedAt;
  }

  Value value_;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_SORT_ORDER_H_
