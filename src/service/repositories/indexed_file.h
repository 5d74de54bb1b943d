// The table of a history file store and what the store keeps in memory to
// page it: how many rows the table holds and the dropping of its oldest
// (bounded, time-ordered), and the index of its rows' places with its newest
// rows (PageIndex), read in from the file at start. The event and run
// stores are each one such table.
//
// A store gives the type of what the index knows of a row, `Row`:
//   RowPlace place;
//   static Row RowOf(const sqlite::Statement&);  // from the columns seq,
//                                                // created_at, then the
//                                                // filtered fields
//   FilteredTexts() const;  // its text fields, numbered by the index
//   RowValues Values(const std::array<int64_t, kMaxRowFields>& ids) const;
// and `Recent`, the kind of in-memory store of its newest rows.
#ifndef OSTREL_SERVICE_REPOSITORIES_INDEXED_FILE_H_
#define OSTREL_SERVICE_REPOSITORIES_INDEXED_FILE_H_

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/print.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/history_codec.h"
#include "service/repositories/history_db.h"
#include "service/repositories/job_run_repository.h"
#include "service/repositories/page.h"
#include "service/repositories/page_index.h"
#include "service/repositories/sqlite.h"
#include "service/repositories/sqlite_repositories.h"

namespace ostrel::service::file_store {

using sqlite::Database;
using sqlite::Statement;

// Overflow that a store drops as it adds; more is left to Prune.
inline constexpr size_t kDropPerAdd = 8;
// How many rows the index reads between two looks at whether the store is
// going.
inline constexpr size_t kLoadBatch = 4096;

// Steps `statement` to its end, giving each row to `on_row`.
template <typename OnRow>
Status EachRow(Statement& statement, OnRow on_row) {
  for (;;) {
    Result<bool> row = statement.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    on_row(statement);
  }
  statement.Reset();
  return Ok();
}

// The statements of one list query for each combination of filters and
// each direction, made once: `make(mask, oldest_first)`.
template <size_t kCount>
std::array<std::string, kCount * 2> QueryTexts(auto make) {
  std::array<std::string, kCount * 2> texts;
  for (size_t mask = 0; mask < kCount; ++mask) {
    texts[mask * 2] = make(mask, false);
    texts[mask * 2 + 1] = make(mask, true);
  }
  return texts;
}

// One page of a filtered list, read from the file alone, as pages are while
// the index is read in. `count`, its filters bound, gives the total;
// `queries` holds a page query per filter combination (`mask`), newest
// first then oldest first, whose parameters are the filters (bound by
// `bind_filters`) and then, at `paging_parameter` and after, how many rows
// and from where. An offset costs the rows it skips, so a page past the
// middle is read from the other end and turned round. `read_rows` reads it.
template <typename T, typename Queries, typename BindFilters, typename ReadRows>
Result<Page<T>> ReadPage(Database& d, Statement& count, const Queries& queries,
                         size_t mask, int paging_parameter, int64_t limit,
                         int64_t offset, bool oldest_first,
                         BindFilters bind_filters, ReadRows read_rows) {
  Result<bool> counted = count.Step();
  if (!counted) return Fail(counted.error());
  Page<T> page;
  page.total = count.Int(0);
  count.Reset();
  const auto total = static_cast<size_t>(page.total);
  const PageWindow window = PageOf(total, limit, offset);
  if (window.count == 0) return page;
  const size_t from_other_end = total - window.first - window.count;
  const bool reverse = from_other_end < window.first;
  const std::string& sql =
      queries[mask * 2 + ((oldest_first != reverse) ? 1 : 0)];
  Result<Statement*> query = d.Cached(sql.c_str());
  if (!query) return Fail(query.error());
  bind_filters(**query);
  (*query)
      ->Bind(paging_parameter, static_cast<int64_t>(window.count))
      .Bind(paging_parameter + 1,
            static_cast<int64_t>(reverse ? from_other_end : window.first));
  Result<std::vector<T>> items = read_rows(**query);
  if (!items) return Fail(items.error());
  if (reverse) std::reverse(items->begin(), items->end());
  page.items = std::move(*items);
  return page;
}

// How many rows a store in memory holds.
inline size_t StoredCount(const EventRepository& events) {
  Result<Page<Event>> page =
      events.GetByFilters("", EventName::kUnknown, 1, 0, {}, {});
  return page ? static_cast<size_t>(page->total) : 0;
}

inline size_t StoredCount(const JobRunRepository& runs) {
  Result<Page<std::shared_ptr<const JobRun>>> page =
      runs.GetSharedByFilters("", "", JobRunStatus::kUnknown, 1, 0, {}, {});
  return page ? static_cast<size_t>(page->total) : 0;
}

// The value of a page's text filter in the index: 0 for none, the number of
// the text while rows use it, nothing when no row does.
inline std::optional<int64_t> TextValue(const TextIds& texts,
                                        const std::string& text) {
  if (text.empty()) return 0;
  return texts.Find(text);
}

// What a page needs of the index: the total, and the page itself when it
// is among the newest rows in memory, else the seqs of its rows.
template <typename Item>
struct IndexedPlan {
  Page<Item> page;
  std::vector<int64_t> seqs;
};

template <typename Recent, typename Row>
class IndexedFile {
 public:
  using Index = PageIndex<Recent>;
  using State = typename Index::State;
  using MakeRecent = std::function<std::shared_ptr<Recent>(size_t)>;

  // `table` and `counts_table` are names of the schema; `drop_oldest`
  // deletes the ?1 oldest rows and returns the columns of Row::RowOf;
  // `index_rows` selects those columns of every row, in list order.
  struct Table {
    const char* table;
    const char* counts_table;
    const char* drop_oldest;
    const char* index_rows;
    std::vector<unsigned> masks;
  };

  IndexedFile(std::shared_ptr<HistoryDb> db, Table table, size_t max_rows,
              size_t default_recent, MakeRecent make_recent,
              FileStoreOptions options)
      : db_(std::move(db)),
        table_(std::move(table)),
        max_rows_(std::max<size_t>(max_rows, 1)),
        recent_rows_(std::min(max_rows_, options.recent_rows > 0
                                             ? options.recent_rows
                                             : default_recent)),
        options_(std::move(options)),
        make_recent_(std::move(make_recent)),
        index_(table_.masks, [this] { return make_recent_(recent_rows_); }) {}

  ~IndexedFile() {
    stopping_ = true;
    if (loader_.joinable()) loader_.join();
  }

  HistoryDb& db() const { return *db_; }
  size_t max_rows() const { return max_rows_; }

  // Counts the rows and reads the index in: at once for a small file, else
  // on a thread of its own. `read_newest(d, limit)` reads the newest rows,
  // newest first, for the in-memory store. Once, after the store's members
  // are made.
  template <typename ReadNewest>
  void Start(ReadNewest read_newest) {
    if (!db_->OnDisk()) return;
    Status counted = db_->Use([&](Database& d) { return Count(d); });
    if (!counted) {
      db_->WriteFailed(counted.error());
      return;
    }
    if (stored_ <= options_.load_at_once) {
      Load(read_newest);
    } else {
      loader_ = std::thread([this, read_newest] { Load(read_newest); });
    }
  }

  // --- writes, with the database's lock held (HistoryDb::Use) -----------

  // Adds a row: `insert(d)` writes it and gives its Row, seq included.
  // Past the bound the oldest rows go in the same transaction. Once it is
  // committed the index gets the row, which `recent` adds to the newest
  // rows in memory.
  template <typename Insert>
  Status AddRow(Database& d, Insert insert,
                std::function<void(Recent&)> recent) {
    const bool over = FullForOneMore();
    sqlite::Transaction transaction(d);
    if (over) {
      if (Status s = transaction.Begin(); !s) return s;
    }
    Result<Row> row = insert(d);
    if (!row) return Fail(row.error());
    ++stored_;
    std::vector<Row> dropped;
    if (over) {
      if (Result<size_t> n = DropOldest(d, std::nullopt, kDropPerAdd, dropped);
          !n) {
        return Fail(n.error());
      }
      if (Status committed = transaction.Commit(); !committed) {
        // The count is read again.
        (void)Count(d);
        return committed;
      }
    }
    Indexed(std::move(*row), std::move(recent), std::move(dropped));
    return Ok();
  }

  // A row changed from `old_row` to `new_row`; `recent` changes it among
  // the newest rows when it stayed in its place.
  void Replaced(Row old_row, Row new_row, std::function<void(Recent&)> recent) {
    index_.Apply([old_row = std::move(old_row), new_row = std::move(new_row),
                  recent = std::move(recent), this](State& state) {
      const std::optional<RowPlace> floor = RecentFloor(state);
      // Its texts are numbered still while the old row goes.
      Insert(state, new_row);
      EraseOne(state, old_row);
      if (old_row.place == new_row.place) {
        recent(*state.recent);
      } else if (floor &&
                 (old_row.place >= *floor || new_row.place >= *floor)) {
        state.recent = make_recent_(recent_rows_);
      }
    });
  }

  // --- the store's operations -------------------------------------------

  // Runs the one-key DELETE `sql`, which returns the columns of
  // Row::RowOf, or `fallback` when the history is in memory or the file
  // fails the write.
  template <typename Fallback>
  Status Delete(const char* sql, const std::string& key, Fallback fallback) {
    if (db_->OnDisk()) {
      Status deleted = db_->Use([&](Database& d) -> Status {
        Result<Statement*> statement = d.Cached(sql);
        if (!statement) return Fail(statement.error());
        (*statement)->Bind(1, key);
        std::vector<Row> gone;
        if (Status s = EachRow(
                **statement,
                [&](const Statement& row) { gone.push_back(Row::RowOf(row)); });
            !s) {
          return s;
        }
        stored_ -= std::min(stored_, gone.size());
        Erased(std::move(gone));
        return Ok();
      });
      if (deleted) return Ok();
      db_->WriteFailed(deleted.error());
    }
    return fallback();
  }

  // Drops at most `max_count` of the oldest rows: those created before
  // `before` and those past the bound; `fallback` when the history is in
  // memory or the file fails the write.
  template <typename Fallback>
  Result<size_t> Prune(TimePoint before, size_t max_count, Fallback fallback) {
    if (!db_->OnDisk()) return fallback();
    Result<size_t> dropped = db_->Use([&](Database& d) -> Result<size_t> {
      std::vector<Row> gone;
      Result<size_t> n = DropOldest(d, TimeToColumn(before), max_count, gone);
      if (n) Erased(std::move(gone));
      return n;
    });
    if (!dropped) {
      db_->WriteFailed(dropped.error());
      return fallback();
    }
    return dropped;
  }

  // A page from the index: `plan(state)` plans it (see PlanPage), or gives
  // nothing for a list the index does not keep; the rows not among the
  // newest in memory are read by seq with `by_seq` (?1 the seq) and made
  // items by `item_of(row)`, a Result. Nothing when the index cannot give
  // the page: not read in yet, or a row gone from the file meanwhile.
  template <typename Item, typename Plan, typename ItemOf>
  std::optional<Result<ostrel::service::Page<Item>>> IndexedPage(
      Plan plan, const char* by_seq, ItemOf item_of) const {
    std::optional<std::optional<IndexedPlan<Item>>> planned = index_.Use(plan);
    if (!planned || !*planned) return std::nullopt;
    IndexedPlan<Item>& p = **planned;
    if (p.seqs.empty())
      return Result<ostrel::service::Page<Item>>(std::move(p.page));
    Result<std::vector<Item>> items =
        db_->Read([&](Database& d) -> Result<std::vector<Item>> {
          // One transaction takes the file's locks once for every row.
          sqlite::Snapshot snapshot(d);
          Result<Statement*> query = d.Cached(by_seq);
          if (!query) return Fail(query.error());
          std::vector<Item> read;
          read.reserve(p.seqs.size());
          for (int64_t seq : p.seqs) {
            (*query)->Bind(1, seq);
            Result<bool> row = (*query)->Step();
            if (row && *row) {
              auto item = item_of(**query);
              if (!item) row = Fail(item.error());
              if (item) read.push_back(std::move(*item));
            }
            (*query)->Reset();
            if (!row) return Fail(row.error());
          }
          return read;
        });
    if (!items) return Result<ostrel::service::Page<Item>>(Fail(items.error()));
    if (items->size() != p.seqs.size()) return std::nullopt;
    p.page.items = std::move(*items);
    return Result<ostrel::service::Page<Item>>(std::move(p.page));
  }

  // Plans a page of the list of `mask` with `values`: `from_recent(recent,
  // count, first)` gives the page of `count` items from `first`, newest
  // first, of the newest rows in memory, with their total.
  template <typename Item, typename FromRecent>
  static IndexedPlan<Item> PlanPage(const State& state, unsigned mask,
                                    const RowValues& values, int64_t limit,
                                    int64_t offset, bool oldest_first,
                                    FromRecent from_recent) {
    IndexedPlan<Item> plan;
    const size_t total = state.index.Count(mask, values);
    plan.page.total = static_cast<int64_t>(total);
    const PageWindow window = PageOf(total, limit, offset);
    if (window.count == 0) return plan;
    const size_t from_newest =
        oldest_first ? total - window.first - window.count : window.first;
    ostrel::service::Page<Item> recent =
        from_recent(*state.recent, window.count, from_newest);
    if (static_cast<size_t>(recent.total) >= from_newest + window.count &&
        recent.items.size() == window.count) {
      if (oldest_first) std::reverse(recent.items.begin(), recent.items.end());
      plan.page.items = std::move(recent.items);
      return plan;
    }
    plan.seqs = state.index.Seqs(mask, values, window.first, window.count,
                                 oldest_first);
    return plan;
  }

 private:
  // Whether one more row goes past the bound.
  bool FullForOneMore() const { return stored_ + 1 > max_rows_; }

  // The index gets `row`, which `recent(state.recent)` adds to the newest
  // rows, and loses `dropped`.
  void Indexed(Row row, std::function<void(Recent&)> recent,
               std::vector<Row> dropped) {
    index_.Apply([row = std::move(row), recent = std::move(recent),
                  dropped = std::move(dropped), this](State& state) {
      Insert(state, row);
      recent(*state.recent);
      if (!dropped.empty()) Erase(state, dropped);
    });
  }

  // The index loses `rows`.
  void Erased(std::vector<Row> rows) {
    if (rows.empty()) return;
    index_.Apply(
        [rows = std::move(rows), this](State& state) { Erase(state, rows); });
  }

  // Reads the count from the count table.
  Status Count(Database& d) {
    Result<int64_t> n = d.QueryInt(std::string("SELECT COALESCE(SUM(n), 0) "
                                               "FROM ") +
                                   table_.counts_table);
    if (!n) return Fail(n.error());
    stored_ = static_cast<size_t>(*n);
    return Ok();
  }

  // Drops up to `max_count` of the oldest rows, those created before
  // `before` (when given) first, then those past the bound, into `gone`.
  Result<size_t> DropOldest(Database& d, std::optional<int64_t> before,
                            size_t max_count, std::vector<Row>& gone) {
    size_t wanted = stored_ > max_rows_ ? stored_ - max_rows_ : 0;
    if (before) {
      Result<int64_t> old = d.QueryInt(
          std::string("SELECT COUNT(*) FROM (SELECT 1 FROM ") + table_.table +
          " WHERE created_at < " + std::to_string(*before) + " LIMIT " +
          std::to_string(max_count) + ")");
      if (!old) return Fail(old.error());
      wanted = std::max(wanted, static_cast<size_t>(*old));
    }
    wanted = std::min(wanted, max_count);
    if (wanted == 0) return size_t{0};
    Result<Statement*> drop = d.Cached(table_.drop_oldest);
    if (!drop) return Fail(drop.error());
    (*drop)->Bind(1, static_cast<int64_t>(wanted));
    const size_t before_count = gone.size();
    if (Status s = EachRow(
            **drop,
            [&](const Statement& row) { gone.push_back(Row::RowOf(row)); });
        !s) {
      return Fail(s.error());
    }
    const size_t changed = gone.size() - before_count;
    stored_ -= std::min(stored_, changed);
    return changed;
  }

  // Reads the index and the newest rows in on a connection of its own. Its
  // view of the file is taken with the writer's lock held, so every change
  // after it waits for the index, and none before it does.
  template <typename ReadNewest>
  void Load(ReadNewest read_newest) {
    Result<std::unique_ptr<Database>> reader = db_->OpenReader();
    if (!reader) return LoadFailed(reader.error());
    Database& d = **reader;
    State state = index_.Fresh();
    const Status began = db_->Use([&](Database&) -> Status {
      if (Status s = d.Exec("BEGIN"); !s) return s;
      // The first read fixes what the transaction sees.
      if (Result<int64_t> n = d.QueryInt("SELECT COUNT(*) FROM sqlite_schema");
          !n) {
        return Fail(n.error());
      }
      index_.BeginLoad();
      return Ok();
    });
    if (!began) return LoadFailed(began.error());
    if (options_.loading) options_.loading();
    const Status read = ReadIn(d, state, read_newest);
    (void)d.Exec("COMMIT");
    if (!read) {
      index_.AbandonLoad();
      return LoadFailed(read.error());
    }
    index_.FinishLoad(std::move(state));
    if (options_.ready) options_.ready();
  }

  void LoadFailed(const Error& error) const {
    StandardLog(
        fmt::format("The history's {} are paged from the file alone: {}",
                    table_.table, error.message()));
  }

  template <typename ReadNewest>
  Status ReadIn(Database& d, State& state, ReadNewest& read_newest) {
    Result<Statement> rows = d.Prepare(table_.index_rows);
    if (!rows) return Fail(rows.error());
    size_t count = 0;
    for (;;) {
      if (++count % kLoadBatch == 0 && stopping_) {
        return Fail("the store is closing");
      }
      Result<bool> row = rows->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      Insert(state, Row::RowOf(*rows));
    }
    return read_newest(d, recent_rows_, *state.recent);
  }

  static void Insert(State& state, const Row& row) {
    std::array<int64_t, kMaxRowFields> ids{};
    size_t i = 0;
    for (std::string_view text : row.FilteredTexts()) {
      ids[i++] = state.texts.Take(text);
    }
    state.index.Insert(row.place, row.Values(ids));
  }

  static bool EraseOne(State& state, const Row& row) {
    std::array<int64_t, kMaxRowFields> ids{};
    size_t count = 0;
    for (std::string_view text : row.FilteredTexts()) {
      std::optional<int64_t> id = state.texts.Find(text);
      if (!id) return false;
      ids[count++] = *id;
    }
    if (!state.index.Erase(row.place, row.Values(ids))) return false;
    for (size_t i = 0; i < count; ++i) state.texts.Release(ids[i]);
    return true;
  }

  // Takes the rows out of the index. When one of them was among the newest
  // rows in memory, these start again empty: the rows that go are nearly
  // always the oldest of the file, far from the newest.
  void Erase(State& state, const std::vector<Row>& rows) const {
    const std::optional<RowPlace> floor = RecentFloor(state);
    bool among_recent = false;
    for (const Row& row : rows) {
      if (!EraseOne(state, row)) continue;
      among_recent = among_recent || (floor && row.place >= *floor);
    }
    if (among_recent) state.recent = make_recent_(recent_rows_);
  }

  // The place of the oldest of the newest rows in memory.
  static std::optional<RowPlace> RecentFloor(const State& state) {
    const size_t recent = StoredCount(*state.recent);
    if (recent == 0) return std::nullopt;
    return state.index.NewestPlace(recent - 1);
  }

  const std::shared_ptr<HistoryDb> db_;
  const Table table_;
  const size_t max_rows_;
  const size_t recent_rows_;
  const FileStoreOptions options_;
  const MakeRecent make_recent_;
  Index index_;
  // The file's rows; under the database's lock.
  size_t stored_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread loader_;
};

}  // namespace ostrel::service::file_store

#endif  // OSTREL_SERVICE_REPOSITORIES_INDEXED_FILE_H_
