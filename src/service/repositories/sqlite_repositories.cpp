#include "service/repositories/sqlite_repositories.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/print.h"
#include "service/models/uuid.h"
#include "service/repositories/history_codec.h"
#include "service/repositories/page.h"
#include "service/repositories/page_index.h"

namespace ostrel::service {
namespace {

using sqlite::Database;
using sqlite::Statement;

// Overflow that a store drops as it adds; more is left to Prune.
constexpr size_t kDropPerAdd = 8;
// How many rows the index reads between two looks at whether the store is
// going.
constexpr size_t kLoadBatch = 4096;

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

// An offset costs the rows it skips: a page past the middle is read from
// the other end, and turned round.
struct PageRead {
  bool oldest_first;
  int64_t offset;
  bool reverse;
};

PageRead ReadFromNearerEnd(size_t total, const PageWindow& window,
                           bool oldest_first) {
  const size_t from_other_end = total - window.first - window.count;
  if (from_other_end >= window.first) {
    return {oldest_first, static_cast<int64_t>(window.first), false};
  }
  return {!oldest_first, static_cast<int64_t>(from_other_end), true};
}

// One page of a filtered list, read from the file alone, as pages are while
// the index is read in. `count`, its filters bound, gives the total;
// `queries` holds a page query per filter combination (`mask`), newest
// first then oldest first, whose parameters are the filters (bound by
// `bind_filters`) and then, at `paging_parameter` and after, how many rows
// and from where. The page is read from the nearer end; `read_rows` reads
// it.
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
  const PageWindow window =
      PageOf(static_cast<size_t>(page.total), limit, offset);
  if (window.count == 0) return page;
  const PageRead read =
      ReadFromNearerEnd(static_cast<size_t>(page.total), window, oldest_first);
  const std::string& sql = queries[mask * 2 + (read.oldest_first ? 1 : 0)];
  Result<Statement*> query = d.Cached(sql.c_str());
  if (!query) return Fail(query.error());
  bind_filters(**query);
  (*query)
      ->Bind(paging_parameter, static_cast<int64_t>(window.count))
      .Bind(paging_parameter + 1, read.offset);
  Result<std::vector<T>> items = read_rows(**query);
  if (!items) return Fail(items.error());
  if (read.reverse) std::reverse(items->begin(), items->end());
  page.items = std::move(*items);
  return page;
}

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

// The bounded, time-ordered table of a file store: how many rows it holds,
// kept from its count table, and the dropping of its oldest rows. Its
// members run with the database's lock held.
class FileRows {
 public:
  // `table` and `counts_table` are names of the schema; `drop_oldest` is
  // the literal that deletes the ?1 oldest rows of `table` and returns what
  // the store's index knows of each.
  FileRows(std::string table, std::string counts_table, const char* drop_oldest,
           size_t max_rows)
      : table_(std::move(table)),
        counts_table_(std::move(counts_table)),
        drop_oldest_(drop_oldest),
        max_rows_(std::max<size_t>(max_rows, 1)) {}

  size_t max_rows() const { return max_rows_; }
  size_t stored() const { return stored_; }
  // Whether one more row goes past the bound.
  bool FullForOneMore() const { return stored_ + 1 > max_rows_; }
  void Added() { ++stored_; }
  void Removed(int64_t changes) {
    stored_ -= std::min(stored_, static_cast<size_t>(changes));
  }

  // Reads the count from the count table.
  Status Count(Database& d) {
    Result<int64_t> n =
        d.QueryInt("SELECT COALESCE(SUM(n), 0) FROM " + counts_table_);
    if (!n) return Fail(n.error());
    stored_ = static_cast<size_t>(*n);
    return Ok();
  }

  // Drops up to `max_count` of the oldest rows, those created before
  // `before` first, then those past the bound, giving each to `on_row`.
  template <typename OnRow>
  Result<size_t> DropOldest(Database& d, int64_t before, size_t max_count,
                            OnRow on_row) {
    size_t wanted = stored_ > max_rows_ ? stored_ - max_rows_ : 0;
    Result<int64_t> old =
        d.QueryInt("SELECT COUNT(*) FROM (SELECT 1 FROM " + table_ +
                   " WHERE created_at < " + std::to_string(before) + " LIMIT " +
                   std::to_string(max_count) + ")");
    if (!old) return Fail(old.error());
    wanted = std::min(std::max(wanted, static_cast<size_t>(*old)), max_count);
    if (wanted == 0) return size_t{0};
    Result<Statement*> drop = d.Cached(drop_oldest_);
    if (!drop) return Fail(drop.error());
    (*drop)->Bind(1, static_cast<int64_t>(wanted));
    size_t changed = 0;
    if (Status s = EachRow(**drop,
                           [&](const Statement& row) {
                             ++changed;
                             on_row(row);
                           });
        !s) {
      return Fail(s.error());
    }
    Removed(static_cast<int64_t>(changed));
    return changed;
  }

 private:
  const std::string table_;
  const std::string counts_table_;
  const char* const drop_oldest_;
  const size_t max_rows_;
  size_t stored_ = 0;
};

// Runs the one-key DELETE `sql` on the file, giving each row it returns to
// `on_row`, or `fallback` when the history is in memory or the file fails
// the write.
template <typename OnRow, typename Fallback>
Status DeleteRows(HistoryDb& db, FileRows& rows, const char* sql,
                  const std::string& key, OnRow on_row, Fallback fallback) {
  if (db.OnDisk()) {
    Status deleted = db.Use([&](Database& d) -> Status {
      Result<Statement*> statement = d.Cached(sql);
      if (!statement) return Fail(statement.error());
      (*statement)->Bind(1, key);
      std::vector<typename OnRow::Row> gone;
      if (Status s = EachRow(
              **statement,
              [&](const Statement& row) { gone.push_back(OnRow::RowOf(row)); });
          !s) {
        return s;
      }
      rows.Removed(static_cast<int64_t>(gone.size()));
      on_row(std::move(gone));
      return Ok();
    });
    if (deleted) return Ok();
    db.WriteFailed(deleted.error());
  }
  return fallback();
}

// How many rows a store in memory holds.
size_t StoredCount(const EventRepository& events) {
  Result<Page<Event>> page =
      events.GetByFilters("", EventName::kUnknown, 1, 0, {}, {});
  return page ? static_cast<size_t>(page->total) : 0;
}

size_t StoredCount(const JobRunRepository& runs) {
  Result<Page<std::shared_ptr<const JobRun>>> page =
      runs.GetSharedByFilters("", "", JobRunStatus::kUnknown, 1, 0, {}, {});
  return page ? static_cast<size_t>(page->total) : 0;
}

// The rows of a file store that its index knows: where each stands and the
// values it is filtered on. `Row` has `place`, `FilteredTexts()` (the text
// fields, each numbered by the index's TextIds) and `Values(ids)`.
template <typename Recent, typename Row>
class IndexedRows {
 public:
  using State = typename PageIndex<Recent>::State;

  // Puts the row in the index.
  static void Insert(State& state, const Row& row) {
    std::array<int64_t, kMaxRowFields> ids{};
    size_t i = 0;
    for (std::string_view text : row.FilteredTexts()) {
      ids[i++] = state.texts.Take(text);
    }
    state.index.Insert(row.place, row.Values(ids));
  }

  // Takes the rows out of the index. When one of them was among the newest
  // rows in memory, these start again empty: the rows that go are nearly
  // always the oldest of the file, far from the newest.
  static void Erase(State& state, const std::vector<Row>& rows,
                    const std::function<std::shared_ptr<Recent>()>& fresh) {
    const std::optional<RowPlace> floor = RecentFloor(state);
    bool among_recent = false;
    for (const Row& row : rows) {
      if (!EraseOne(state, row)) continue;
      among_recent = among_recent || (floor && row.place >= *floor);
    }
    if (among_recent) state.recent = fresh();
  }

  // A row changed from `old_row` to `new_row`. The newest rows in memory
  // start again empty when it moved from or to a place among them; the
  // caller changes a row that stayed in its place.
  static void Replace(State& state, const Row& old_row, const Row& new_row,
                      const std::function<std::shared_ptr<Recent>()>& fresh) {
    const std::optional<RowPlace> floor = RecentFloor(state);
    // Its texts are numbered still while the old row goes.
    Insert(state, new_row);
    EraseOne(state, old_row);
    if (old_row.place != new_row.place && floor &&
        (old_row.place >= *floor || new_row.place >= *floor)) {
      state.recent = fresh();
    }
  }

 private:
  // The place of the oldest of the newest rows in memory.
  static std::optional<RowPlace> RecentFloor(const State& state) {
    const size_t recent = StoredCount(*state.recent);
    if (recent == 0) return std::nullopt;
    return state.index.NewestPlace(recent - 1);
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
};

// What a page needs of the index: the total, and the page itself when it
// is among the newest rows in memory, else the seqs of its rows.
template <typename Item>
struct IndexedPlan {
  Page<Item> page;
  std::vector<int64_t> seqs;
};

// Plans a page of the list of `mask` with `values` from the index.
// `from_recent(recent, count, first)` gives the page of `count` items from
// `first`, newest first, of the newest rows in memory, with their total.
template <typename Item, typename State, typename FromRecent>
IndexedPlan<Item> PlanPage(const State& state, unsigned mask,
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
  Page<Item> recent = from_recent(*state.recent, window.count, from_newest);
  if (static_cast<size_t>(recent.total) >= from_newest + window.count &&
      recent.items.size() == window.count) {
    if (oldest_first) std::reverse(recent.items.begin(), recent.items.end());
    plan.page.items = std::move(recent.items);
    return plan;
  }
  plan.seqs =
      state.index.Seqs(mask, values, window.first, window.count, oldest_first);
  return plan;
}

// The values of a page's filters in the index: the reader's ID is looked up
// among the numbered texts (nothing when no row names it).
std::optional<int64_t> TextValue(const TextIds& texts,
                                 const std::string& text) {
  if (text.empty()) return 0;
  return texts.Find(text);
}

// --- events ---------------------------------------------------------------

constexpr char kEventColumns[] =
    "event_id, name, adapter_id, adapter_name, created_at, data_kind, data";

Event EventOf(const Statement& row, int first = 0) {
  Event event{
      .event_id = std::string(row.Text(first)),
      .name = static_cast<EventName>(row.Int(first + 1)),
      .adapter_id = std::string(row.Text(first + 2)),
      .adapter_name = std::string(row.Text(first + 3)),
      .data = row.IsNull(first + 6)
                  ? EventData()
                  : EventData::FromText(
                        static_cast<EventData::Kind>(row.Int(first + 5)),
                        std::string(row.Text(first + 6))),
      .created_at = TimeFromColumn(row.Int(first + 4))};
  // The pages are joined from the events' texts.
  event.WriteJson();
  return event;
}

// Filters: bit 0 the adapter (?1), bit 1 the name (?2); ?3 the limit, ?4
// the offset.
constexpr unsigned kEventByAdapter = 1;
constexpr unsigned kEventByName = 2;

const std::array<std::string, 8>& EventPageQueries() {
  static const auto texts = QueryTexts<4>([](size_t mask, bool oldest_first) {
    std::string where = "1";
    if (mask & kEventByAdapter) where += " AND adapter_id = ?1";
    if (mask & kEventByName) where += " AND name = ?2";
    const char* order =
        oldest_first ? "created_at, seq" : "created_at DESC, seq DESC";
    return fmt::format(
        "SELECT {0} FROM events WHERE seq IN (SELECT seq FROM events WHERE {1} "
        "ORDER BY {2} LIMIT ?3 OFFSET ?4) ORDER BY {2}",
        kEventColumns, where, order);
  });
  return texts;
}

// What the index knows of an event: columns seq, created_at, adapter_id,
// name.
struct EventRow {
  using Row = EventRow;

  RowPlace place;
  std::string adapter_id;
  EventName name = EventName::kUnknown;

  static EventRow RowOf(const Statement& row) {
    return {{row.Int(1), row.Int(0)},
            std::string(row.Text(2)),
            static_cast<EventName>(row.Int(3))};
  }
  std::array<std::string_view, 1> FilteredTexts() const { return {adapter_id}; }
  RowValues Values(const std::array<int64_t, kMaxRowFields>& ids) const {
    return {ids[0], static_cast<int64_t>(name), 0};
  }
};

using EventIndex = PageIndex<EventRepository>;
using IndexedEvents = IndexedRows<EventRepository, EventRow>;

class SqliteEventRepo final : public EventRepository {
 public:
  SqliteEventRepo(std::shared_ptr<HistoryDb> db, size_t max_events,
                  FileStoreOptions options)
      : db_(std::move(db)),
        options_(std::move(options)),
        rows_("events", "event_counts",
              "DELETE FROM events WHERE seq IN (SELECT seq FROM events ORDER "
              "BY created_at, seq LIMIT ?1) RETURNING seq, created_at, "
              "adapter_id, name",
              max_events),
        memory_(NewEventRepository(rows_.max_rows())),
        recent_rows_(std::min(rows_.max_rows(), options_.recent_rows > 0
                                                    ? options_.recent_rows
                                                    : kRecentEvents)),
        index_(
            {0, kEventByAdapter, kEventByName, kEventByAdapter | kEventByName},
            [n = recent_rows_] { return NewEventRepository(n); }) {
    if (!db_->OnDisk()) return;
    Status counted = db_->Use([&](Database& d) { return rows_.Count(d); });
    if (!counted) {
      db_->WriteFailed(counted.error());
      return;
    }
    if (rows_.stored() <= options_.load_at_once) {
      LoadIndex();
    } else {
      loader_ = std::thread([this] { LoadIndex(); });
    }
  }

  ~SqliteEventRepo() override {
    stopping_ = true;
    if (loader_.joinable()) loader_.join();
  }

  Status Add(const Event& event) override {
    if (db_->OnDisk()) {
      Status added = db_->Use([&](Database& d) -> Status {
        const bool over = rows_.FullForOneMore();
        sqlite::Transaction transaction(d);
        if (over) {
          if (Status s = transaction.Begin(); !s) return s;
        }
        Result<Statement*> insert = d.Cached(
            "INSERT INTO events(event_id, name, adapter_id, adapter_name, "
            "created_at, data_kind, data) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)");
        if (!insert) return Fail(insert.error());
        Statement& s = **insert;
        s.Bind(1, event.event_id)
            .Bind(2, static_cast<int64_t>(event.name))
            .Bind(3, event.adapter_id)
            .Bind(4, event.adapter_name)
            .Bind(5, TimeToColumn(event.created_at))
            .Bind(6, static_cast<int64_t>(event.data.kind()));
        if (event.data.IsNull()) {
          s.BindNull(7);
        } else {
          s.Bind(7, event.data.Text());
        }
        if (Status run = s.Run(); !run) return run;
        const EventRow row{
            {TimeToColumn(event.created_at), d.LastInsertRowid()},
            event.adapter_id,
            event.name};
        rows_.Added();
        std::vector<EventRow> dropped;
        if (over) {
          Result<size_t> n =
              rows_.DropOldest(d, std::numeric_limits<int64_t>::min(),
                               kDropPerAdd, [&](const Statement& r) {
                                 dropped.push_back(EventRow::RowOf(r));
                               });
          if (!n) return Fail(n.error());
          if (Status committed = transaction.Commit(); !committed) {
            // A transaction that did not commit leaves the count to be
            // read again.
            (void)rows_.Count(d);
            return committed;
          }
        }
        index_.Apply([row, event, dropped = std::move(dropped),
                      this](EventIndex::State& state) {
          IndexedEvents::Insert(state, row);
          (void)state.recent->Add(event);
          if (!dropped.empty()) IndexedEvents::Erase(state, dropped, Fresh());
        });
        return Ok();
      });
      if (added) return Ok();
      db_->WriteFailed(added.error());
    }
    return memory_->Add(event);
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    return DeleteRows(
        *db_, rows_,
        "DELETE FROM events WHERE adapter_id = ?1 RETURNING seq, created_at, "
        "adapter_id, name",
        adapter_id, Erased(),
        [&] { return memory_->DeleteByAdapterID(adapter_id); });
  }

  Status DeleteByID(const std::string& event_id) override {
    return DeleteRows(
        *db_, rows_,
        "DELETE FROM events WHERE event_id = ?1 RETURNING seq, created_at, "
        "adapter_id, name",
        event_id, Erased(), [&] { return memory_->DeleteByID(event_id); });
  }

  Result<std::vector<Event>> GetAll() const override {
    if (!db_->OnDisk()) return memory_->GetAll();
    return db_->Read([&](Database& d) -> Result<std::vector<Event>> {
      Result<Statement*> query = d.Cached(
          "SELECT event_id, name, adapter_id, adapter_name, created_at, "
          "data_kind, data FROM events ORDER BY created_at DESC, seq DESC");
      if (!query) return Fail(query.error());
      return ReadAll(**query);
    });
  }

  Result<Page<Event>> GetByFilters(const std::string& adapter_id,
                                   EventName event_name, int64_t limit,
                                   int64_t offset, SortDirection direction,
                                   SortKey key) const override {
    if (!db_->OnDisk()) {
      return memory_->GetByFilters(adapter_id, event_name, limit, offset,
                                   direction, key);
    }
    std::optional<Result<Page<Event>>> indexed = IndexedPage<Event>(
        adapter_id, event_name, limit, offset, direction.IsDescending(),
        [&](const EventRepository& recent, size_t count, size_t first) {
          return recent
              .GetByFilters(adapter_id, event_name, static_cast<int64_t>(count),
                            static_cast<int64_t>(first), {}, {})
              .value_or(Page<Event>{});
        },
        [](Event event) { return event; });
    if (indexed) return std::move(*indexed);
    return FilePage(adapter_id, event_name, limit, offset, direction);
  }

  Result<Page<EventPageItem>> GetPageItems(const std::string& adapter_id,
                                           EventName event_name, int64_t limit,
                                           int64_t offset,
                                           SortDirection direction,
                                           SortKey key) const override {
    if (!db_->OnDisk()) {
      return memory_->GetPageItems(adapter_id, event_name, limit, offset,
                                   direction, key);
    }
    std::optional<Result<Page<EventPageItem>>> indexed =
        IndexedPage<EventPageItem>(
            adapter_id, event_name, limit, offset, direction.IsDescending(),
            [&](const EventRepository& recent, size_t count, size_t first) {
              return recent
                  .GetPageItems(adapter_id, event_name,
                                static_cast<int64_t>(count),
                                static_cast<int64_t>(first), {}, {})
                  .value_or(Page<EventPageItem>{});
            },
            [](const Event& event) { return EventPageItem::Of(event); });
    if (indexed) return std::move(*indexed);
    return EventRepository::GetPageItems(adapter_id, event_name, limit, offset,
                                         direction, key);
  }

  Result<Event> GetByID(const std::string& event_id) const override {
    if (!db_->OnDisk()) return memory_->GetByID(event_id);
    Result<std::vector<Event>> found =
        db_->Read([&](Database& d) -> Result<std::vector<Event>> {
          Result<Statement*> query = d.Cached(
              "SELECT event_id, name, adapter_id, adapter_name, created_at, "
              "data_kind, data FROM events WHERE event_id = ?1 "
              "ORDER BY created_at, seq LIMIT 1");
          if (!query) return Fail(query.error());
          (*query)->Bind(1, event_id);
          return ReadAll(**query);
        });
    if (!found) return Fail(found.error());
    if (found->empty()) return Fail("Event with id {} not exist", event_id);
    return std::move(found->front());
  }

  Result<size_t> Prune(TimePoint before, size_t max_count) override {
    if (!db_->OnDisk()) return memory_->Prune(before, max_count);
    Result<size_t> dropped = db_->Use([&](Database& d) -> Result<size_t> {
      std::vector<EventRow> gone;
      Result<size_t> n = rows_.DropOldest(
          d, TimeToColumn(before), max_count,
          [&](const Statement& r) { gone.push_back(EventRow::RowOf(r)); });
      if (n) Erased()(std::move(gone));
      return n;
    });
    if (!dropped) {
      db_->WriteFailed(dropped.error());
      return memory_->Prune(before, max_count);
    }
    return dropped;
  }

 private:
  // How many of the newest events are kept in memory too: the pages that
  // the console reads most, at the cost of the in-memory store's.
  static constexpr size_t kRecentEvents = 10000;

  // Takes rows the file let go out of the index.
  struct ErasedRows {
    using Row = EventRow;
    static EventRow RowOf(const Statement& row) { return EventRow::RowOf(row); }
    SqliteEventRepo* store;
    void operator()(std::vector<EventRow> rows) const {
      if (rows.empty()) return;
      store->index_.Apply([rows = std::move(rows),
                           fresh = store->Fresh()](EventIndex::State& state) {
        IndexedEvents::Erase(state, rows, fresh);
      });
    }
  };
  ErasedRows Erased() { return {this}; }

  std::function<std::shared_ptr<EventRepository>()> Fresh() const {
    return [n = recent_rows_] { return NewEventRepository(n); };
  }

  // Reads the index and the newest events in from the file. The view of
  // the file is taken with the writer's lock held, so every change after
  // it waits for the index and none before it does.
  void LoadIndex() {
    Result<std::unique_ptr<Database>> reader = db_->OpenReader();
    if (!reader) return;
    Database& d = **reader;
    EventIndex::State state = index_.Fresh();
    const Status began = db_->Use([&](Database&) -> Status {
      if (Status s = d.Exec("BEGIN"); !s) return s;
      // The first read fixes what the transaction sees.
      if (Result<int64_t> n = d.QueryInt("SELECT COUNT(*) FROM event_counts");
          !n) {
        return Fail(n.error());
      }
      index_.BeginLoad();
      return Ok();
    });
    if (!began) return;
    if (options_.loading) options_.loading();
    const Status read = ReadIndex(d, state);
    (void)d.Exec("COMMIT");
    if (!read) {
      index_.AbandonLoad();
      StandardLog(
          fmt::format("The history's events are paged from the file alone: {}",
                      read.error().message()));
      return;
    }
    index_.FinishLoad(std::move(state));
    if (options_.ready) options_.ready();
  }

  Status ReadIndex(Database& d, EventIndex::State& state) {
    Result<Statement> rows = d.Prepare(
        "SELECT seq, created_at, adapter_id, name FROM events "
        "ORDER BY created_at, seq");
    if (!rows) return Fail(rows.error());
    size_t count = 0;
    for (;;) {
      if (++count % kLoadBatch == 0 && stopping_) {
        return Fail("the store is closing");
      }
      Result<bool> row = rows->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      IndexedEvents::Insert(state, EventRow::RowOf(*rows));
    }
    Result<Statement> newest = d.Prepare(
        fmt::format("SELECT {} FROM events ORDER BY created_at DESC, seq DESC "
                    "LIMIT ?1",
                    kEventColumns));
    if (!newest) return Fail(newest.error());
    newest->Bind(1, static_cast<int64_t>(recent_rows_));
    Result<std::vector<Event>> events = ReadAll(*newest);
    if (!events) return Fail(events.error());
    for (auto it = events->rbegin(); it != events->rend(); ++it) {
      (void)state.recent->Add(*it);
    }
    return Ok();
  }

  // A page from the index (see PlanPage), its other rows read from the file
  // by seq and made items by `item_of`; nothing when the index cannot give
  // it: not read in yet, or a row gone from the file meanwhile.
  template <typename Item, typename FromRecent, typename ItemOf>
  std::optional<Result<Page<Item>>> IndexedPage(const std::string& adapter_id,
                                                EventName event_name,
                                                int64_t limit, int64_t offset,
                                                bool oldest_first,
                                                FromRecent from_recent,
                                                ItemOf item_of) const {
    std::optional<std::optional<IndexedPlan<Item>>> plan =
        index_.Use([&](const EventIndex::State& state)
                       -> std::optional<IndexedPlan<Item>> {
          const std::optional<int64_t> adapter =
              TextValue(state.texts, adapter_id);
          if (!adapter) return IndexedPlan<Item>{};
          const unsigned mask =
              (adapter_id.empty() ? 0 : kEventByAdapter) |
              (event_name == EventName::kUnknown ? 0 : kEventByName);
          return PlanPage<Item>(state, mask,
                                {*adapter, static_cast<int64_t>(event_name), 0},
                                limit, offset, oldest_first, from_recent);
        });
    if (!plan || !*plan) return std::nullopt;
    IndexedPlan<Item>& planned = **plan;
    if (planned.seqs.empty())
      return Result<Page<Item>>(std::move(planned.page));
    Result<std::vector<Event>> events =
        db_->Read([&](Database& d) -> Result<std::vector<Event>> {
          sqlite::Snapshot snapshot(d);
          return ReadBySeq(d, planned.seqs);
        });
    if (!events) return Result<Page<Item>>(Fail(events.error()));
    if (events->size() != planned.seqs.size()) return std::nullopt;
    planned.page.items.reserve(events->size());
    for (Event& event : *events) {
      planned.page.items.push_back(item_of(std::move(event)));
    }
    return Result<Page<Item>>(std::move(planned.page));
  }

  static Result<std::vector<Event>> ReadBySeq(
      Database& d, const std::vector<int64_t>& seqs) {
    Result<Statement*> query = d.Cached(
        "SELECT event_id, name, adapter_id, adapter_name, created_at, "
        "data_kind, data FROM events WHERE seq = ?1");
    if (!query) return Fail(query.error());
    std::vector<Event> events;
    events.reserve(seqs.size());
    for (int64_t seq : seqs) {
      (*query)->Bind(1, seq);
      Result<bool> row = (*query)->Step();
      if (!row) return Fail(row.error());
      if (*row) events.push_back(EventOf(**query));
      (*query)->Reset();
    }
    return events;
  }

  Result<Page<Event>> FilePage(const std::string& adapter_id,
                               EventName event_name, int64_t limit,
                               int64_t offset, SortDirection direction) const {
    const auto name = static_cast<int64_t>(event_name);
    return db_->Read([&](Database& d) -> Result<Page<Event>> {
      // The total and the page of one state of the file.
      sqlite::Snapshot snapshot(d);
      Result<Statement*> count = d.Cached(
          "SELECT COALESCE(SUM(n), 0) FROM event_counts WHERE (?1 = '' OR "
          "adapter_id = ?1) AND (?2 = 0 OR name = ?2)");
      if (!count) return Fail(count.error());
      const auto bind_filters = [&](Statement& statement) {
        statement.Bind(1, adapter_id).Bind(2, name);
      };
      bind_filters(**count);
      const size_t mask =
          (adapter_id.empty() ? 0 : kEventByAdapter) |
          (event_name == EventName::kUnknown ? 0 : kEventByName);
      return ReadPage<Event>(d, **count, EventPageQueries(), mask, 3, limit,
                             offset, direction.IsDescending(), bind_filters,
                             ReadAll);
    });
  }

  static Result<std::vector<Event>> ReadAll(Statement& query) {
    std::vector<Event> events;
    Status read = EachRow(
        query, [&](const Statement& row) { events.push_back(EventOf(row)); });
    if (!read) return Fail(read.error());
    return events;
  }

  const std::shared_ptr<HistoryDb> db_;
  const FileStoreOptions options_;
  // The file's events; under the database's lock.
  FileRows rows_;
  const std::shared_ptr<EventRepository> memory_;
  const size_t recent_rows_;
  EventIndex index_;
  std::atomic<bool> stopping_{false};
  std::thread loader_;
};

// --- job runs -------------------------------------------------------------

// Filters: bit 0 the adapter (?1), bit 1 the job (?2), bit 2 the status
// (?3); ?4 the limit, ?5 the offset.
constexpr unsigned kRunByAdapter = 1;
constexpr unsigned kRunByJob = 2;
constexpr unsigned kRunByStatus = 4;

const std::array<std::string, 16>& RunPageQueries() {
  static const auto texts = QueryTexts<8>([](size_t mask, bool oldest_first) {
    std::string where = "1";
    if (mask & kRunByAdapter) where += " AND adapter_id = ?1";
    if (mask & kRunByJob) where += " AND job_id = ?2";
    if (mask & kRunByStatus) where += " AND status = ?3";
    const char* order =
        oldest_first ? "created_at, seq" : "created_at DESC, seq DESC";
    return fmt::format(
        "SELECT body FROM runs WHERE seq IN (SELECT seq FROM runs WHERE {0} "
        "ORDER BY {1} LIMIT ?4 OFFSET ?5) ORDER BY {1}",
        where, order);
  });
  return texts;
}

Result<JobRun> RunOf(const Statement& row) { return DecodeJobRun(row.Blob(0)); }

Result<std::vector<JobRun>> ReadRuns(Statement& query) {
  std::vector<JobRun> runs;
  std::optional<Error> failed;
  Status read = EachRow(query, [&](const Statement& row) {
    if (failed) return;
    Result<JobRun> run = RunOf(row);
    if (!run) {
      failed = run.error();
      return;
    }
    runs.push_back(std::move(*run));
  });
  if (!read) return Fail(read.error());
  if (failed) return Fail(*failed);
  return runs;
}

// What the index knows of a run: columns seq, created_at, adapter_id,
// job_id, status.
struct RunRow {
  using Row = RunRow;

  RowPlace place;
  std::string adapter_id;
  std::string job_id;
  JobRunStatus status = JobRunStatus::kUnknown;

  static RunRow RowOf(const Statement& row) {
    return {{row.Int(1), row.Int(0)},
            std::string(row.Text(2)),
            std::string(row.Text(3)),
            static_cast<JobRunStatus>(row.Int(4))};
  }
  static RunRow Of(const JobRun& run, int64_t seq) {
    return {{TimeToColumn(run.created_at), seq},
            run.adapter_id,
            run.job_id,
            run.status};
  }
  std::array<std::string_view, 2> FilteredTexts() const {
    return {adapter_id, job_id};
  }
  RowValues Values(const std::array<int64_t, kMaxRowFields>& ids) const {
    return {ids[0], ids[1], static_cast<int64_t>(status)};
  }
};

using RunIndex = PageIndex<JobRunRepository>;
using IndexedRuns = IndexedRows<JobRunRepository, RunRow>;

class SqliteJobRunRepo final : public JobRunRepository {
 public:
  SqliteJobRunRepo(std::shared_ptr<HistoryDb> db, size_t max_runs,
                   FileStoreOptions options)
      : db_(std::move(db)),
        options_(std::move(options)),
        rows_("runs", "run_counts",
              "DELETE FROM runs WHERE seq IN (SELECT seq FROM runs ORDER "
              "BY created_at, seq LIMIT ?1) RETURNING seq, created_at, "
              "adapter_id, job_id, status",
              max_runs),
        memory_(NewJobRunRepository(rows_.max_rows())),
        recent_rows_(std::min(rows_.max_rows(), options_.recent_rows > 0
                                                    ? options_.recent_rows
                                                    : kRecentRuns)),
        // The runs route always names the reader; lists without one are
        // read from the file.
        index_({0, kRunByAdapter, kRunByAdapter | kRunByJob,
                kRunByAdapter | kRunByStatus,
                kRunByAdapter | kRunByJob | kRunByStatus},
               [n = recent_rows_] { return NewJobRunRepository(n); }) {
    if (!db_->OnDisk()) return;
    Status counted = db_->Use([&](Database& d) { return rows_.Count(d); });
    if (!counted) {
      db_->WriteFailed(counted.error());
      return;
    }
    if (rows_.stored() <= options_.load_at_once) {
      LoadIndex();
    } else {
      loader_ = std::thread([this] { LoadIndex(); });
    }
  }

  ~SqliteJobRunRepo() override {
    stopping_ = true;
    if (loader_.joinable()) loader_.join();
  }

  Status Add(const JobRun& job_run) override {
    if (db_->OnDisk()) {
      bool duplicate = false;
      const std::string body = EncodeJobRun(job_run);
      Status added = db_->Use([&](Database& d) -> Status {
        const bool over = rows_.FullForOneMore();
        sqlite::Transaction transaction(d);
        if (over) {
          if (Status s = transaction.Begin(); !s) return s;
        }
        Result<Statement*> insert = d.Cached(
            "INSERT INTO runs(run_id, job_id, adapter_id, status, created_at, "
            "body) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
        if (!insert) return Fail(insert.error());
        (*insert)
            ->Bind(1, job_run.run_id)
            .Bind(2, job_run.job_id)
            .Bind(3, job_run.adapter_id)
            .Bind(4, static_cast<int64_t>(job_run.status))
            .Bind(5, TimeToColumn(job_run.created_at))
            .BindBlob(6, body);
        if (Status s = (*insert)->Run(); !s) {
          duplicate = d.LastCode() == SQLITE_CONSTRAINT;
          return s;
        }
        const RunRow row = RunRow::Of(job_run, d.LastInsertRowid());
        rows_.Added();
        std::vector<RunRow> dropped;
        if (over) {
          Result<size_t> n = rows_.DropOldest(
              d, std::numeric_limits<int64_t>::min(), kDropPerAdd,
              [&](const Statement& r) { dropped.push_back(RunRow::RowOf(r)); });
          if (!n) return Fail(n.error());
          if (Status committed = transaction.Commit(); !committed) {
            // A transaction that did not commit leaves the count to be
            // read again.
            (void)rows_.Count(d);
            return committed;
          }
        }
        index_.Apply([row, job_run, dropped = std::move(dropped),
                      fresh = Fresh()](RunIndex::State& state) {
          IndexedRuns::Insert(state, row);
          (void)state.recent->Add(job_run);
          if (!dropped.empty()) IndexedRuns::Erase(state, dropped, fresh);
        });
        return Ok();
      });
      if (added) return Ok();
      if (duplicate) {
        return Fail("Job Run with ID {} already exist", job_run.run_id);
      }
      db_->WriteFailed(added.error());
    }
    return memory_->Add(job_run);
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    return DeleteRows(*db_, rows_,
                      "DELETE FROM runs WHERE adapter_id = ?1 RETURNING seq, "
                      "created_at, adapter_id, job_id, status",
                      adapter_id, Erased(),
                      [&] { return memory_->DeleteByAdapterID(adapter_id); });
  }

  Status DeleteByJobID(const std::string& job_id) override {
    return DeleteRows(*db_, rows_,
                      "DELETE FROM runs WHERE job_id = ?1 RETURNING seq, "
                      "created_at, adapter_id, job_id, status",
                      job_id, Erased(),
                      [&] { return memory_->DeleteByJobID(job_id); });
  }

  Status DeleteByJobRunID(const std::string& job_run_id) override {
    return DeleteRows(*db_, rows_,
                      "DELETE FROM runs WHERE run_id = ?1 RETURNING seq, "
                      "created_at, adapter_id, job_id, status",
                      job_run_id, Erased(),
                      [&] { return memory_->DeleteByJobRunID(job_run_id); });
  }

  Result<std::vector<JobRun>> GetAll() const override {
    if (!db_->OnDisk()) return memory_->GetAll();
    return db_->Read([&](Database& d) -> Result<std::vector<JobRun>> {
      Result<Statement*> query =
          d.Cached("SELECT body FROM runs ORDER BY created_at DESC, seq DESC");
      if (!query) return Fail(query.error());
      return ReadRuns(**query);
    });
  }

  Result<Page<JobRun>> GetByFilters(const std::string& adapter_id,
                                    const std::string& job_id,
                                    JobRunStatus job_run_status, int64_t limit,
                                    int64_t offset, SortDirection direction,
                                    SortKey key) const override {
    if (!db_->OnDisk()) {
      return memory_->GetByFilters(adapter_id, job_id, job_run_status, limit,
                                   offset, direction, key);
    }
    std::optional<Result<Page<JobRun>>> indexed = IndexedPage<JobRun>(
        adapter_id, job_id, job_run_status, limit, offset,
        direction.IsDescending(),
        [&](const JobRunRepository& recent, size_t count, size_t first) {
          return recent
              .GetByFilters(adapter_id, job_id, job_run_status,
                            static_cast<int64_t>(count),
                            static_cast<int64_t>(first), {}, {})
              .value_or(Page<JobRun>{});
        },
        [](JobRun run) { return run; });
    if (indexed) return std::move(*indexed);
    return FilePage(adapter_id, job_id, job_run_status, limit, offset,
                    direction);
  }

  Result<Page<std::shared_ptr<const JobRun>>> GetSharedByFilters(
      const std::string& adapter_id, const std::string& job_id,
      JobRunStatus job_run_status, int64_t limit, int64_t offset,
      SortDirection direction, SortKey key) const override {
    if (!db_->OnDisk()) {
      return memory_->GetSharedByFilters(adapter_id, job_id, job_run_status,
                                         limit, offset, direction, key);
    }
    using Shared = std::shared_ptr<const JobRun>;
    std::optional<Result<Page<Shared>>> indexed = IndexedPage<Shared>(
        adapter_id, job_id, job_run_status, limit, offset,
        direction.IsDescending(),
        [&](const JobRunRepository& recent, size_t count, size_t first) {
          return recent
              .GetSharedByFilters(adapter_id, job_id, job_run_status,
                                  static_cast<int64_t>(count),
                                  static_cast<int64_t>(first), {}, {})
              .value_or(Page<Shared>{});
        },
        [](JobRun run) {
          return std::make_shared<const JobRun>(std::move(run));
        });
    if (indexed) return std::move(*indexed);
    return JobRunRepository::GetSharedByFilters(
        adapter_id, job_id, job_run_status, limit, offset, direction, key);
  }

  Result<JobRun> GetByJobRunID(const std::string& job_run_id) const override {
    if (!db_->OnDisk()) return memory_->GetByJobRunID(job_run_id);
    Result<std::vector<JobRun>> found =
        db_->Read([&](Database& d) -> Result<std::vector<JobRun>> {
          Result<Statement*> query =
              d.Cached("SELECT body FROM runs WHERE run_id = ?1");
          if (!query) return Fail(query.error());
          (*query)->Bind(1, job_run_id);
          return ReadRuns(**query);
        });
    if (!found) return Fail(found.error());
    if (found->empty()) return Fail("JobRun with id {} not exist", job_run_id);
    return std::move(found->front());
  }

  Status Update(const JobRun& job_run) override {
    if (db_->OnDisk()) {
      const std::string body = EncodeJobRun(job_run);
      Result<int64_t> updated = db_->Use([&](Database& d) -> Result<int64_t> {
        Result<Statement*> before = d.Cached(
            "SELECT seq, created_at, adapter_id, job_id, status FROM runs "
            "WHERE run_id = ?1");
        if (!before) return Fail(before.error());
        (*before)->Bind(1, job_run.run_id);
        std::optional<RunRow> old;
        if (Status s = EachRow(
                **before,
                [&](const Statement& row) { old = RunRow::RowOf(row); });
            !s) {
          return Fail(s.error());
        }
        if (!old) return 0;
        Result<Statement*> update = d.Cached(
            "UPDATE runs SET job_id = ?2, adapter_id = ?3, status = ?4, "
            "created_at = ?5, body = ?6 WHERE run_id = ?1");
        if (!update) return Fail(update.error());
        (*update)
            ->Bind(1, job_run.run_id)
            .Bind(2, job_run.job_id)
            .Bind(3, job_run.adapter_id)
            .Bind(4, static_cast<int64_t>(job_run.status))
            .Bind(5, TimeToColumn(job_run.created_at))
            .BindBlob(6, body);
        if (Status s = (*update)->Run(); !s) return Fail(s.error());
        const int64_t changes = d.Changes();
        index_.Apply([old = *old, row = RunRow::Of(job_run, old->place.seq),
                      job_run, fresh = Fresh()](RunIndex::State& state) {
          IndexedRuns::Replace(state, old, row, fresh);
          // The run stays in its place: among the newest, it changes there.
          if (old.place == row.place) (void)state.recent->Update(job_run);
        });
        return changes;
      });
      if (updated) {
        if (*updated == 0) {
          return Fail("JobRun with id {} not exist", job_run.run_id);
        }
        return Ok();
      }
      db_->WriteFailed(updated.error());
      // The run began in the file: its end is kept in memory.
      if (Status s = memory_->Update(job_run); s) return s;
      return memory_->Add(job_run);
    }
    return memory_->Update(job_run);
  }

  Result<std::vector<JobRun>> ScanBatch(const JobRunScan& scan,
                                        const JobRunCursor& after,
                                        size_t max_count) const override {
    if (!db_->OnDisk()) return memory_->ScanBatch(scan, after, max_count);
    if (max_count == 0) return std::vector<JobRun>{};
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    return db_->Read([&](Database& d) -> Result<std::vector<JobRun>> {
      Result<Statement*> query = d.Cached(
          "SELECT body FROM runs WHERE (created_at, run_id) > (?5, ?6) AND "
          "created_at >= ?3 AND created_at <= ?4 AND (?1 = '' OR adapter_id "
          "= ?1) AND (?2 = '' OR job_id = ?2) ORDER BY created_at, run_id "
          "LIMIT ?7");
      if (!query) return Fail(query.error());
      Statement& q = **query;
      q.Bind(1, scan.adapter_id)
          .Bind(2, scan.job_id)
          .Bind(3, scan.from ? TimeToColumn(*scan.from) : kMin)
          .Bind(4, scan.to ? TimeToColumn(*scan.to) : kMax);
      if (after.started) {
        q.Bind(5, TimeToColumn(after.created_at)).Bind(6, after.run_id);
      } else {
        // Before every run: the least time and the empty ID.
        q.Bind(5, kMin).Bind(6, std::string_view());
      }
      q.Bind(7, static_cast<int64_t>(max_count));
      return ReadRuns(q);
    });
  }

  Result<size_t> Prune(TimePoint before, size_t max_count) override {
    if (!db_->OnDisk()) return memory_->Prune(before, max_count);
    Result<size_t> dropped = db_->Use([&](Database& d) -> Result<size_t> {
      std::vector<RunRow> gone;
      Result<size_t> n = rows_.DropOldest(
          d, TimeToColumn(before), max_count,
          [&](const Statement& r) { gone.push_back(RunRow::RowOf(r)); });
      if (n) Erased()(std::move(gone));
      return n;
    });
    if (!dropped) {
      db_->WriteFailed(dropped.error());
      return memory_->Prune(before, max_count);
    }
    return dropped;
  }

 private:
  // How many of the newest runs are kept in memory too. A list of the
  // in-memory store costs its whole length, so this stays short.
  static constexpr size_t kRecentRuns = 2000;

  struct ErasedRows {
    using Row = RunRow;
    static RunRow RowOf(const Statement& row) { return RunRow::RowOf(row); }
    const SqliteJobRunRepo* store;
    void operator()(std::vector<RunRow> rows) const {
      if (rows.empty()) return;
      store->index_.Apply([rows = std::move(rows),
                           fresh = store->Fresh()](RunIndex::State& state) {
        IndexedRuns::Erase(state, rows, fresh);
      });
    }
  };
  ErasedRows Erased() const { return {this}; }

  std::function<std::shared_ptr<JobRunRepository>()> Fresh() const {
    return [n = recent_rows_] { return NewJobRunRepository(n); };
  }

  // Reads the index and the newest runs in from the file, as the event
  // store does.
  void LoadIndex() {
    Result<std::unique_ptr<Database>> reader = db_->OpenReader();
    if (!reader) return;
    Database& d = **reader;
    RunIndex::State state = index_.Fresh();
    const Status began = db_->Use([&](Database&) -> Status {
      if (Status s = d.Exec("BEGIN"); !s) return s;
      if (Result<int64_t> n = d.QueryInt("SELECT COUNT(*) FROM run_counts");
          !n) {
        return Fail(n.error());
      }
      index_.BeginLoad();
      return Ok();
    });
    if (!began) return;
    if (options_.loading) options_.loading();
    const Status read = ReadIndex(d, state);
    (void)d.Exec("COMMIT");
    if (!read) {
      index_.AbandonLoad();
      StandardLog(
          fmt::format("The history's runs are paged from the file alone: {}",
                      read.error().message()));
      return;
    }
    index_.FinishLoad(std::move(state));
    if (options_.ready) options_.ready();
  }

  Status ReadIndex(Database& d, RunIndex::State& state) {
    Result<Statement> rows = d.Prepare(
        "SELECT seq, created_at, adapter_id, job_id, status FROM runs "
        "ORDER BY created_at, seq");
    if (!rows) return Fail(rows.error());
    size_t count = 0;
    for (;;) {
      if (++count % kLoadBatch == 0 && stopping_) {
        return Fail("the store is closing");
      }
      Result<bool> row = rows->Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      IndexedRuns::Insert(state, RunRow::RowOf(*rows));
    }
    Result<Statement> newest = d.Prepare(
        "SELECT body FROM runs ORDER BY created_at DESC, seq DESC LIMIT ?1");
    if (!newest) return Fail(newest.error());
    newest->Bind(1, static_cast<int64_t>(recent_rows_));
    Result<std::vector<JobRun>> runs = ReadRuns(*newest);
    if (!runs) return Fail(runs.error());
    for (auto it = runs->rbegin(); it != runs->rend(); ++it) {
      (void)state.recent->Add(*it);
    }
    return Ok();
  }

  // A page from the index, as the event store reads one. Lists without a
  // reader are not in the index.
  template <typename Item, typename FromRecent, typename ItemOf>
  std::optional<Result<Page<Item>>> IndexedPage(
      const std::string& adapter_id, const std::string& job_id,
      JobRunStatus job_run_status, int64_t limit, int64_t offset,
      bool oldest_first, FromRecent from_recent, ItemOf item_of) const {
    const unsigned mask =
        (adapter_id.empty() ? 0 : kRunByAdapter) |
        (job_id.empty() ? 0 : kRunByJob) |
        (job_run_status == JobRunStatus::kUnknown ? 0 : kRunByStatus);
    std::optional<std::optional<IndexedPlan<Item>>> plan = index_.Use(
        [&](const RunIndex::State& state) -> std::optional<IndexedPlan<Item>> {
          if (!state.index.Keeps(mask)) return std::nullopt;
          const std::optional<int64_t> adapter =
              TextValue(state.texts, adapter_id);
          const std::optional<int64_t> job = TextValue(state.texts, job_id);
          if (!adapter || !job) return IndexedPlan<Item>{};
          return PlanPage<Item>(
              state, mask,
              {*adapter, *job, static_cast<int64_t>(job_run_status)}, limit,
              offset, oldest_first, from_recent);
        });
    if (!plan || !*plan) return std::nullopt;
    IndexedPlan<Item>& planned = **plan;
    if (planned.seqs.empty())
      return Result<Page<Item>>(std::move(planned.page));
    Result<std::vector<JobRun>> runs =
        db_->Read([&](Database& d) -> Result<std::vector<JobRun>> {
          sqlite::Snapshot snapshot(d);
          Result<Statement*> query =
              d.Cached("SELECT body FROM runs WHERE seq = ?1");
          if (!query) return Fail(query.error());
          std::vector<JobRun> read;
          read.reserve(planned.seqs.size());
          for (int64_t seq : planned.seqs) {
            (*query)->Bind(1, seq);
            Result<bool> row = (*query)->Step();
            if (!row) return Fail(row.error());
            if (*row) {
              Result<JobRun> run = RunOf(**query);
              if (!run) {
                (*query)->Reset();
                return Fail(run.error());
              }
              read.push_back(std::move(*run));
            }
            (*query)->Reset();
          }
          return read;
        });
    if (!runs) return Result<Page<Item>>(Fail(runs.error()));
    if (runs->size() != planned.seqs.size()) return std::nullopt;
    planned.page.items.reserve(runs->size());
    for (JobRun& run : *runs) {
      planned.page.items.push_back(item_of(std::move(run)));
    }
    return Result<Page<Item>>(std::move(planned.page));
  }

  Result<Page<JobRun>> FilePage(const std::string& adapter_id,
                                const std::string& job_id,
                                JobRunStatus job_run_status, int64_t limit,
                                int64_t offset, SortDirection direction) const {
    const auto status = static_cast<int64_t>(job_run_status);
    return db_->Read([&](Database& d) -> Result<Page<JobRun>> {
      // The total and the page of one state of the file.
      sqlite::Snapshot snapshot(d);
      Result<Statement*> count = d.Cached(
          "SELECT COALESCE(SUM(n), 0) FROM run_counts WHERE (?1 = '' OR "
          "adapter_id = ?1) AND (?2 = '' OR job_id = ?2) AND (?3 = 0 OR "
          "status = ?3)");
      if (!count) return Fail(count.error());
      const auto bind_filters = [&](Statement& statement) {
        statement.Bind(1, adapter_id).Bind(2, job_id).Bind(3, status);
      };
      bind_filters(**count);
      const size_t mask =
          (adapter_id.empty() ? 0 : kRunByAdapter) |
          (job_id.empty() ? 0 : kRunByJob) |
          (job_run_status == JobRunStatus::kUnknown ? 0 : kRunByStatus);
      return ReadPage<JobRun>(d, **count, RunPageQueries(), mask, 4, limit,
                              offset, direction.IsDescending(), bind_filters,
                              ReadRuns);
    });
  }

  const std::shared_ptr<HistoryDb> db_;
  const FileStoreOptions options_;
  // The file's runs; under the database's lock.
  FileRows rows_;
  const std::shared_ptr<JobRunRepository> memory_;
  const size_t recent_rows_;
  // Changed by the const members' rows' removals too.
  mutable RunIndex index_;
  std::atomic<bool> stopping_{false};
  std::thread loader_;
};

// --- jobs -----------------------------------------------------------------

// Serves from an in-memory store and writes every change through.
class SqliteJobRepo final : public JobRepository {
 public:
  explicit SqliteJobRepo(std::shared_ptr<HistoryDb> db)
      : db_(std::move(db)), memory_(NewJobRepository()) {
    if (!db_->OnDisk()) return;
    Result<std::vector<std::string>> bodies =
        db_->Use([](Database& d) -> Result<std::vector<std::string>> {
          Result<Statement> query =
              d.Prepare("SELECT body FROM jobs ORDER BY seq");
          if (!query) return Fail(query.error());
          std::vector<std::string> texts;
          for (;;) {
            Result<bool> row = query->Step();
            if (!row) return Fail(row.error());
            if (!*row) break;
            texts.emplace_back(query->Text(0));
          }
          return texts;
        });
    if (!bodies) {
      db_->WriteFailed(bodies.error());
      return;
    }
    for (const std::string& body : *bodies) {
      Result<Job> job = DecodeJob(body);
      // No job runs before its reader is back: the reader's service makes
      // the oldest of its queue active again when the reader appears.
      if (job && job->status == JobStatus::kActive) {
        job->status = JobStatus::kPending;
        Write([&](Database& d) { return UpdateRow(d, *job); });
      }
      Status added = job ? memory_->Add(*job) : Status(Fail(job.error()));
      if (!added) {
        StandardLog(fmt::format("A stored job was left out: {}",
                                added.error().message()));
      }
    }
  }

  Status Add(const Job& job) override {
    std::lock_guard lock(write_mutex_);
    if (Status s = memory_->Add(job); !s) return s;
    Write([&](Database& d) -> Status {
      Result<Statement*> insert =
          d.Cached("INSERT INTO jobs(job_id, body) VALUES(?1, ?2)");
      if (!insert) return Fail(insert.error());
      (*insert)->Bind(1, job.job_id).Bind(2, EncodeJob(job));
      return (*insert)->Run();
    });
    return Ok();
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    std::lock_guard lock(write_mutex_);
    Result<Page<Job>> jobs =
        memory_->GetByFilters(adapter_id, JobStatus::kUnknown, 0, 0, {}, {});
    if (Status s = memory_->DeleteByAdapterID(adapter_id); !s) return s;
    if (!jobs || jobs->items.empty()) return Ok();
    Write([&](Database& d) -> Status {
      sqlite::Transaction transaction(d);
      if (Status s = transaction.Begin(); !s) return s;
      for (const Job& job : jobs->items) {
        if (Status s = DeleteRow(d, job.job_id); !s) return s;
      }
      return transaction.Commit();
    });
    return Ok();
  }

  Status DeleteByJobID(const std::string& job_id) override {
    std::lock_guard lock(write_mutex_);
    if (Status s = memory_->DeleteByJobID(job_id); !s) return s;
    Write([&](Database& d) { return DeleteRow(d, job_id); });
    return Ok();
  }

  Result<std::vector<Job>> GetAll() const override { return memory_->GetAll(); }

  Result<Page<Job>> GetByFilters(const std::string& adapter_id,
                                 JobStatus job_status, int64_t limit,
                                 int64_t offset, SortDirection direction,
                                 SortKey key) const override {
    return memory_->GetByFilters(adapter_id, job_status, limit, offset,
                                 direction, key);
  }

  Result<Job> GetByJobID(const std::string& job_id) const override {
    return memory_->GetByJobID(job_id);
  }

  Status Update(const Job& job) override {
    std::lock_guard lock(write_mutex_);
    if (Status s = memory_->Update(job); !s) return s;
    Write([&](Database& d) { return UpdateRow(d, job); });
    return Ok();
  }

  Status Apply(const JobChanges& changes) override {
    std::lock_guard lock(write_mutex_);
    if (Status s = memory_->Apply(changes); !s) return s;
    Write([&](Database& d) -> Status {
      sqlite::Transaction transaction(d);
      if (Status s = transaction.Begin(); !s) return s;
      for (const Job& job : changes.updates) {
        if (Status s = UpdateRow(d, job); !s) return s;
      }
      for (const std::string& job_id : changes.removals) {
        if (Status s = DeleteRow(d, job_id); !s) return s;
      }
      return transaction.Commit();
    });
    return Ok();
  }

 private:
  static Status DeleteRow(Database& d, const std::string& job_id) {
    Result<Statement*> drop = d.Cached("DELETE FROM jobs WHERE job_id = ?1");
    if (!drop) return Fail(drop.error());
    (*drop)->Bind(1, job_id);
    return (*drop)->Run();
  }

  static Status UpdateRow(Database& d, const Job& job) {
    Result<Statement*> update =
        d.Cached("UPDATE jobs SET body = ?2 WHERE job_id = ?1");
    if (!update) return Fail(update.error());
    (*update)->Bind(1, job.job_id).Bind(2, EncodeJob(job));
    return (*update)->Run();
  }

  // The memory store has the change already; a failed write leaves the
  // file behind and the history in memory from then on.
  template <typename Work>
  void Write(Work work) {
    if (!db_->OnDisk()) return;
    Status written = db_->Use(work);
    if (!written) db_->WriteFailed(written.error());
  }

  const std::shared_ptr<HistoryDb> db_;
  const std::shared_ptr<JobRepository> memory_;
  // A change reaches the memory and the file in the same order.
  std::mutex write_mutex_;
};

// --- reader IDs -----------------------------------------------------------

class SqliteAdapterIds final : public AdapterIdRepository {
 public:
  explicit SqliteAdapterIds(std::shared_ptr<HistoryDb> db)
      : db_(std::move(db)) {
    if (!db_->OnDisk()) return;
    Status read = db_->Use([&](Database& d) -> Status {
      Result<Statement> query =
          d.Prepare("SELECT name, adapter_id FROM adapter_ids");
      if (!query) return Fail(query.error());
      for (;;) {
        Result<bool> row = query->Step();
        if (!row) return Fail(row.error());
        if (!*row) break;
        ids_.emplace(std::string(query->Text(0)), std::string(query->Text(1)));
      }
      return Ok();
    });
    if (!read) db_->WriteFailed(read.error());
  }

  Result<std::string> IdFor(const std::string& adapter_name) override {
    std::lock_guard lock(mutex_);
    auto [it, added] = ids_.try_emplace(adapter_name);
    if (!added) return it->second;
    it->second = NewUuid();
    if (db_->OnDisk()) {
      Status written = db_->Use([&](Database& d) -> Status {
        Result<Statement*> insert = d.Cached(
            "INSERT OR REPLACE INTO adapter_ids(name, adapter_id) "
            "VALUES(?1, ?2)");
        if (!insert) return Fail(insert.error());
        (*insert)->Bind(1, adapter_name).Bind(2, it->second);
        return (*insert)->Run();
      });
      if (!written) db_->WriteFailed(written.error());
    }
    return it->second;
  }

 private:
  const std::shared_ptr<HistoryDb> db_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> ids_;
};

}  // namespace

std::shared_ptr<EventRepository> NewSqliteEventRepository(
    std::shared_ptr<HistoryDb> db, size_t max_events,
    FileStoreOptions options) {
  return std::make_shared<SqliteEventRepo>(std::move(db), max_events,
                                           std::move(options));
}

std::shared_ptr<JobRunRepository> NewSqliteJobRunRepository(
    std::shared_ptr<HistoryDb> db, size_t max_runs, FileStoreOptions options) {
  return std::make_shared<SqliteJobRunRepo>(std::move(db), max_runs,
                                            std::move(options));
}

std::shared_ptr<JobRepository> NewSqliteJobRepository(
    std::shared_ptr<HistoryDb> db) {
  return std::make_shared<SqliteJobRepo>(std::move(db));
}

std::shared_ptr<AdapterIdRepository> NewSqliteAdapterIdRepository(
    std::shared_ptr<HistoryDb> db) {
  return std::make_shared<SqliteAdapterIds>(std::move(db));
}

}  // namespace ostrel::service
