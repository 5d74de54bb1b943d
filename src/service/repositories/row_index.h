// Where each row of a history table stands in the lists that pages are read
// from. Every list a page may ask for (all the rows, one reader's, one
// reader's of one job...) holds the places of its rows in list order, so the
// rows of a page at any offset are found at once and read from the file by
// their keys, instead of the file walking every row it skips.
//
// Not thread-safe: the store that keeps an index guards it.
#ifndef OSTREL_SERVICE_REPOSITORIES_ROW_INDEX_H_
#define OSTREL_SERVICE_REPOSITORIES_ROW_INDEX_H_

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::service {

// A row's place in its lists: its creation time, then the order in which
// the rows were written (the table's seq), which is the order of the lists.
struct RowPlace {
  int64_t created_at = 0;
  int64_t seq = 0;

  friend auto operator<=>(const RowPlace&, const RowPlace&) = default;
};

// The values of a row's filtered fields, in field order; texts (reader and
// job IDs) are numbered by TextIds.
inline constexpr size_t kMaxRowFields = 3;
using RowValues = std::array<int64_t, kMaxRowFields>;

class RowIndex {
 public:
  // `masks` are the combinations of filters kept, a bit per field: bit i
  // set is the list of the rows with field i's value. Mask 0 is the list of
  // every row.
  explicit RowIndex(std::vector<unsigned> masks);

  bool Keeps(unsigned mask) const;
  // Puts the row in each of its lists.
  void Insert(RowPlace place, const RowValues& values);
  // Takes the row out of its lists; false when it was not there.
  bool Erase(RowPlace place, const RowValues& values);

  // How many rows the list of `mask` with `values` holds.
  size_t Count(unsigned mask, const RowValues& values) const;
  // The seqs of that list's rows from rank `first` on, at most `count`,
  // counted from the newest, or from the oldest when `oldest_first`.
  std::vector<int64_t> Seqs(unsigned mask, const RowValues& values,
                            size_t first, size_t count,
                            bool oldest_first) const;
  // The place of the row `rank` from the newest of all, if there is one.
  std::optional<RowPlace> NewestPlace(size_t rank) const;
  // Every row.
  size_t size() const { return Count(0, {}); }

 private:
  struct ListKey {
    unsigned mask;
    RowValues values;

    friend bool operator==(const ListKey&, const ListKey&) = default;
  };
  struct ListKeyHash {
    size_t operator()(const ListKey& key) const;
  };
  using List = std::deque<RowPlace>;

  static ListKey KeyOf(unsigned mask, const RowValues& values);
  const List* Find(unsigned mask, const RowValues& values) const;

  std::vector<unsigned> masks_;
  std::unordered_map<ListKey, List, ListKeyHash> lists_;
};

// Numbers for the texts that rows filter on, kept while rows use them.
class TextIds {
 public:
  // The number of `text`, used by one row more.
  int64_t Take(std::string_view text);
  // The number of `text` while a row uses it.
  std::optional<int64_t> Find(std::string_view text) const;
  // Used by one row fewer; forgotten once no row uses it.
  void Release(int64_t id);

 private:
  struct Entry {
    int64_t id;
    size_t uses;
  };
  // Looked up by a view of the text, without a copy.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>()(text);
    }
  };
  std::unordered_map<std::string, Entry, TextHash, std::equal_to<>> ids_;
  std::unordered_map<int64_t, std::string> texts_;
  int64_t next_ = 1;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_ROW_INDEX_H_
