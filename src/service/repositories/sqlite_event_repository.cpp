// The event store of the history file (see sqlite_repositories.h).
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "service/repositories/history_codec.h"
#include "service/repositories/indexed_file.h"
#include "service/repositories/sqlite_repositories.h"

namespace ostrel::service {
namespace {

using file_store::Database;
using file_store::EachRow;
using file_store::Statement;

// EventOf reads these columns by position, 0 to 6, so a column added or moved here has to be moved
// there as well.
#define OSTREL_EVENT_COLUMNS \
  "event_id, name, adapter_id, adapter_name, created_at, data_kind, data"

// Decodes one row of OSTREL_EVENT_COLUMNS. Text hands out views, so the strings are copied into
// the event before the query steps on. A NULL in column 6 gives an empty EventData, the
// counterpart of the BindNull in Insert.
Event EventOf(const Statement& row) {
  Event event{.event_id = std::string(row.Text(0)),
              .name = static_cast<EventName>(row.Int(1)),
              .adapter_id = std::string(row.Text(2)),
              .adapter_name = std::string(row.Text(3)),
              .data = row.IsNull(6)
                          ? EventData()
                          : EventData::FromText(
                                static_cast<EventData::Kind>(row.Int(5)),
                                std::string(row.Text(6))),
              .created_at = TimeFromColumn(row.Int(4))};
  // The pages are joined from the events' texts.
  event.WriteJson();
  return event;
}

// Runs a query whose parameters are already bound and gathers its rows in the order of the SQL. An
// error part way discards the events read so far, so a caller never takes a cut list for a whole
// one.
Result<std::vector<Event>> ReadEvents(Statement& query) {
  std::vector<Event> events;
  Status read = EachRow(
      query, [&](const Statement& row) { events.push_back(EventOf(row)); });
  if (!read) return Fail(read.error());
  return events;
}

// Filters: bit 0 the adapter (?1), bit 1 the name (?2); ?3 the limit, ?4
// the offset.
constexpr unsigned kByAdapter = 1;
constexpr unsigned kByName = 2;

// An empty adapter ID and kUnknown both mean "no filter". An adapter with kUnknown gives mask 1, a
// name alone 2, both together 3.
unsigned MaskOf(const std::string& adapter_id, EventName event_name) {
  return (adapter_id.empty() ? 0 : kByAdapter) |
         (event_name == EventName::kUnknown ? 0 : kByName);
}

// Four masks times two directions make the eight texts. They are built on the first call and kept
// in a static, so later pages format no SQL.
const std::array<std::string, 8>& PageQueries() {
  static const auto texts =
      file_store::QueryTexts<4>([](size_t mask, bool oldest_first) {
        // The constant true condition lets each filter be added with AND, whichever comes first:
        // mask 3 gives "1 AND adapter_id = ?1 AND name = ?2", mask 0 just "1".
        std::string where = "1";
        if (mask & kByAdapter) where += " AND adapter_id = ?1";
        if (mask & kByName) where += " AND name = ?2";
        // Events may share a created_at; seq breaks the tie, so that rows keep one fixed order and
        // neighbouring pages neither repeat nor skip one.
        const char* order =
            oldest_first ? "created_at, seq" : "created_at DESC, seq DESC";
        // The inner SELECT picks the seqs of the page, the outer one fetches the full columns for
        // those. The order is given twice because IN passes on no order of its own.
        return fmt::format(
            "SELECT " OSTREL_EVENT_COLUMNS
            " FROM events WHERE seq IN (SELECT seq FROM events WHERE {0} "
            "ORDER BY {1} LIMIT ?3 OFFSET ?4) ORDER BY {1}",
            where, order);
      });
  return texts;
}

// What the index knows of an event: columns seq, created_at, adapter_id,
// name.
struct EventRow {
  // The time first, then seq: the same order as "ORDER BY created_at, seq" in the SQL.
  RowPlace place;
  std::string adapter_id;
  EventName name = EventName::kUnknown;

  // Serves the index_rows query and the RETURNING lists, which name the same four columns. The
  // place swaps the first two, as seq is column 0 and created_at column 1.
  static EventRow RowOf(const Statement& row) {
    return {{row.Int(1), row.Int(0)},
            std::string(row.Text(2)),
            static_cast<EventName>(row.Int(3))};
  }
  // A view into this row's own string, so it must not outlive the row. Its position is the
  // position of its number in the ids that Values receives.
  std::array<std::string_view, 1> FilteredTexts() const { return {adapter_id}; }
  // The slots have to match the values that IndexedPage passes to PlanPage: adapter, name, and a 0
  // for the third, which events do not use.
  RowValues Values(const std::array<int64_t, kMaxRowFields>& ids) const {
    return {ids[0], static_cast<int64_t>(name), 0};
  }
};

using File = file_store::IndexedFile<EventRepository, EventRow>;

// Makes a DELETE hand back the rows it removed, in the column order that EventRow::RowOf expects.
#define OSTREL_EVENT_ROW " RETURNING seq, created_at, adapter_id, name"

// Keeps events in the history file while it is usable and in memory_ otherwise; each read and Add
// asks OnDisk first. Behind file_ stand the SQL table, an index of its rows and a store of the
// newest events. A page is tried from the index first and read with SQL when the index gives no
// answer.
class SqliteEventRepo final : public EventRepository {
 public:
  // All four filter masks are listed, which is why IndexedPage below plans without asking whether
  // the index keeps a mask. The runs' store lists fewer and has to ask.
  SqliteEventRepo(std::shared_ptr<HistoryDb> db, size_t max_events,
                  FileStoreOptions options)
      : file_(
            std::move(db),
            {.table = "events",
             .counts_table = "event_counts",
             .drop_oldest = "DELETE FROM events WHERE seq IN (SELECT seq "
                            "FROM events ORDER BY created_at, seq LIMIT "
                            "?1)" OSTREL_EVENT_ROW,
             .index_rows = "SELECT seq, created_at, adapter_id, name FROM "
                           "events ORDER BY created_at, seq",
             .masks = {0, kByAdapter, kByName, kByAdapter | kByName}},
            max_events, kRecentEvents,
            [](size_t n) { return NewEventRepository(n); }, std::move(options)),
        memory_(NewEventRepository(file_.max_rows())) {
    // Fills the store of recent events from the file, with at most `limit` of the newest.
    file_.Start([](Database& d, size_t limit, EventRepository& recent) {
      Result<Statement> newest =
          d.Prepare("SELECT " OSTREL_EVENT_COLUMNS
                    " FROM events ORDER BY created_at DESC, seq DESC LIMIT ?1");
      if (!newest) return Status(Fail(newest.error()));
      newest->Bind(1, static_cast<int64_t>(limit));
      Result<std::vector<Event>> events = ReadEvents(*newest);
      if (!events) return Status(Fail(events.error()));
      // The query gives the newest first, so it is walked backwards: rows 9, 8, 7 are added as 7,
      // 8, 9, the order in which live events would have come.
      for (auto it = events->rbegin(); it != events->rend(); ++it) {
        (void)recent.Add(*it);
      }
      return Ok();
    });
  }

  // A failed write does not reach the caller as an error: it is reported to the HistoryDb and the
  // event goes to memory_, whose result is returned instead.
  Status Add(const Event& event) override {
    HistoryDb& db = file_.db();
    if (db.OnDisk()) {
      // AddRow gets two steps: the insert, which yields the row for the index, and the same
      // addition for the recent store. The second holds its own copy of the event, so it does not
      // lean on the caller's reference.
      Status added = db.Use([&](Database& d) {
        return file_.AddRow(
            d, [&](Database& d) { return Insert(d, event); },
            [event](EventRepository& recent) { (void)recent.Add(event); });
      });
      if (added) return Ok();
      db.WriteFailed(added.error());
    }
    return memory_->Add(event);
  }

  // Passes the SQL, the value of its one parameter and the same deletion on memory_. The SQL must
  // end in OSTREL_EVENT_ROW, so that the removed rows are reported back.
  Status DeleteByAdapterID(const std::string& adapter_id) override {
    return file_.Delete(
        "DELETE FROM events WHERE adapter_id = ?1" OSTREL_EVENT_ROW, adapter_id,
        [&] { return memory_->DeleteByAdapterID(adapter_id); });
  }

  Status DeleteByID(const std::string& event_id) override {
    return file_.Delete(
        "DELETE FROM events WHERE event_id = ?1" OSTREL_EVENT_ROW, event_id,
        [&] { return memory_->DeleteByID(event_id); });
  }

  Result<std::vector<Event>> GetAll() const override {
    if (!file_.db().OnDisk()) return memory_->GetAll();
    return file_.db().Read([&](Database& d) -> Result<std::vector<Event>> {
      Result<Statement*> query =
          d.Cached("SELECT " OSTREL_EVENT_COLUMNS
                   " FROM events ORDER BY created_at DESC, seq DESC");
      if (!query) return Fail(query.error());
      return ReadEvents(**query);
    });
  }

  // Three sources in turn: memory_ without a file, then the index, then FilePage. A descending
  // direction is passed on as oldest_first.
  Result<Page<Event>> GetByFilters(const std::string& adapter_id,
                                   EventName event_name, int64_t limit,
                                   int64_t offset, SortDirection direction,
                                   SortKey key) const override {
    if (!file_.db().OnDisk()) {
      return memory_->GetByFilters(adapter_id, event_name, limit, offset,
                                   direction, key);
    }
    auto indexed = IndexedPage<Event>(
        adapter_id, event_name, limit, offset, direction.IsDescending(),
        [&](const EventRepository& recent, size_t count, size_t first) {
          // The recent store is asked in its default direction and key, with the count and start
          // that the plan worked out. An error there becomes an empty page.
          return recent
              .GetByFilters(adapter_id, event_name, static_cast<int64_t>(count),
                            static_cast<int64_t>(first), {}, {})
              .value_or(Page<Event>{});
        },
        [](const Statement& row) { return Result<Event>(EventOf(row)); });
    // An empty optional means the index could not answer. A Result that holds an error is an
    // answer too and is returned without a second try in FilePage.
    if (indexed) return std::move(*indexed);
    return FilePage(adapter_id, event_name, limit, offset, direction);
  }

  Result<Page<EventPageItem>> GetPageItems(const std::string& adapter_id,
                                           EventName event_name, int64_t limit,
                                           int64_t offset,
                                           SortDirection direction,
                                           SortKey key) const override {
    if (!file_.db().OnDisk()) {
      return memory_->GetPageItems(adapter_id, event_name, limit, offset,
                                   direction, key);
    }
    auto indexed = IndexedPage<EventPageItem>(
        adapter_id, event_name, limit, offset, direction.IsDescending(),
        [&](const EventRepository& recent, size_t count, size_t first) {
          return recent
              .GetPageItems(adapter_id, event_name, static_cast<int64_t>(count),
                            static_cast<int64_t>(first), {}, {})
              .value_or(Page<EventPageItem>{});
        },
        [](const Statement& row) {
          return Result<EventPageItem>(EventPageItem::Of(EventOf(row)));
        });
    if (indexed) return std::move(*indexed);
    // The qualified name calls the base class's version; a plain call would come back to this
    // override and never end.
    return EventRepository::GetPageItems(adapter_id, event_name, limit, offset,
                                         direction, key);
  }

  // Should several events share the ID, the oldest is returned, by created_at and then seq.
  Result<Event> GetByID(const std::string& event_id) const override {
    if (!file_.db().OnDisk()) return memory_->GetByID(event_id);
    Result<std::vector<Event>> found =
        file_.db().Read([&](Database& d) -> Result<std::vector<Event>> {
          Result<Statement*> query = d.Cached(
              "SELECT " OSTREL_EVENT_COLUMNS
              " FROM events WHERE event_id = ?1 ORDER BY created_at, seq "
              "LIMIT 1");
          if (!query) return Fail(query.error());
          (*query)->Bind(1, event_id);
          return ReadEvents(**query);
        });
    // A query that failed and an ID that matches nothing are told apart: the first keeps its own
    // error, the second gets the "not exist" one.
    if (!found) return Fail(found.error());
    if (found->empty()) return Fail("Event with id {} not exist", event_id);
    return std::move(found->front());
  }

  Result<size_t> Prune(TimePoint before, size_t max_count) override {
    return file_.Prune(before, max_count,
                       [&] { return memory_->Prune(before, max_count); });
  }

 private:
  // How many of the newest events are kept in memory too: the pages that
  // the console reads most, at the cost of the in-memory store's.
  static constexpr size_t kRecentEvents = 10000;

  // Stores the event and builds its index row from the values just written, without reading the
  // row back. The rowid serves as seq, so it has to be taken before another INSERT runs on this
  // connection.
  static Result<EventRow> Insert(Database& d, const Event& event) {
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
    // NULL keeps "no data" distinct from an empty text, which EventOf would read back through
    // FromText.
    if (event.data.IsNull()) {
      s.BindNull(7);
    } else {
      s.Bind(7, event.data.Text());
    }
    if (Status run = s.Run(); !run) return Fail(run.error());
    return EventRow{{TimeToColumn(event.created_at), d.LastInsertRowid()},
                    event.adapter_id,
                    event.name};
  }

  template <typename Item, typename FromRecent, typename ItemOf>
  std::optional<Result<Page<Item>>> IndexedPage(const std::string& adapter_id,
                                                EventName event_name,
                                                int64_t limit, int64_t offset,
                                                bool oldest_first,
                                                FromRecent from_recent,
                                                ItemOf item_of) const {
    return file_.IndexedPage<Item>(
        [&](const File::State& state)
            -> std::optional<file_store::IndexedPlan<Item>> {
          const std::optional<int64_t> adapter =
              file_store::TextValue(state.texts, adapter_id);
          // An adapter without a number in the index has no rows there. The empty plan says so;
          // nullopt would say that the index cannot tell.
          if (!adapter) return file_store::IndexedPlan<Item>{};
          return File::PlanPage<Item>(
              state, MaskOf(adapter_id, event_name),
              {*adapter, static_cast<int64_t>(event_name), 0}, limit, offset,
              oldest_first, from_recent);
        },
        "SELECT " OSTREL_EVENT_COLUMNS " FROM events WHERE seq = ?1", item_of);
  }

  // Reads the page with SQL, taking the total from the counts table rather than by counting
  // events.
  Result<Page<Event>> FilePage(const std::string& adapter_id,
                               EventName event_name, int64_t limit,
                               int64_t offset, SortDirection direction) const {
    const auto name = static_cast<int64_t>(event_name);
    return file_.db().Read([&](Database& d) -> Result<Page<Event>> {
      // The total and the page of one state of the file.
      sqlite::Snapshot snapshot(d);
      // An empty ?1 or a 0 in ?2 switches that filter off, which has to agree with MaskOf, or the
      // total and the page would cover different events. SUM over no rows is NULL, hence COALESCE.
      Result<Statement*> count = d.Cached(
          "SELECT COALESCE(SUM(n), 0) FROM event_counts WHERE (?1 = '' OR "
          "adapter_id = ?1) AND (?2 = 0 OR name = ?2)");
      if (!count) return Fail(count.error());
      // Used for the count and the page query alike. A page text without a filter still accepts ?1
      // and ?2, since SQLite counts parameters up to the highest number, here ?4.
      const auto bind_filters = [&](Statement& statement) {
        statement.Bind(1, adapter_id).Bind(2, name);
      };
      bind_filters(**count);
      // The 3 is the number of the limit's parameter in PageQueries; the offset follows as ?4.
      return file_store::ReadPage<Event>(
          d, **count, PageQueries(), MaskOf(adapter_id, event_name), 3, limit,
          offset, direction.IsDescending(), bind_filters, ReadEvents);
    });
  }

  // Has to stay declared before memory_: members are initialised in this order, and memory_ takes
  // its size from file_.max_rows().
  File file_;
  const std::shared_ptr<EventRepository> memory_;
};

}  // namespace

std::shared_ptr<EventRepository> NewSqliteEventRepository(
    std::shared_ptr<HistoryDb> db, size_t max_events,
    FileStoreOptions options) {
  return std::make_shared<SqliteEventRepo>(std::move(db), max_events,
                                           std::move(options));
}

}  // namespace ostrel::service
