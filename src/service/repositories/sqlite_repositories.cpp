/*
 * Keeps events, job runs, jobs and adapter IDs in a SQLite file reached through a shared
 * HistoryDb, and carries on in memory when that file is not in use or fails a write. Events and
 * runs are read from the file: a FileRows tracks the table's row count and drops its oldest rows
 * past a bound, while an in-memory repository with the same bound stands by. Jobs and adapter IDs
 * are loaded at construction, served from memory and written through. Filtered lists of events and
 * runs go through ReadPage, which takes the total from a count table and picks a prebuilt query
 * text by a filter mask. Work on the connection runs inside HistoryDb::Use or Read; a repository's
 * own mutex, where it has one, is taken before that.
 */
#include "service/repositories/sqlite_repositories.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <limits>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/print.h"
#include "service/models/uuid.h"
#include "service/repositories/history_codec.h"
#include "service/repositories/page.h"

namespace ostrel::service {
namespace {

using sqlite::Database;
using sqlite::Statement;

// Overflow that a store drops as it adds; more is left to Prune.
constexpr size_t kDropPerAdd = 8;

// The statements of one list query for each combination of filters and
// each direction, made once: `make(mask, oldest_first)`.
template <size_t kCount>
std::array<std::string, kCount * 2> QueryTexts(auto make) {
  // Slot mask * 2 is newest first and the slot after it oldest first: mask 3 of 4 fills slots 6
  // and 7. ReadPage indexes by the same rule, so the two must change together. kCount has to be
  // two to the power of the number of filter bits.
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
  // The direction to query in, which may be the opposite of the one asked for.
  bool oldest_first;
  // Rows to skip, counted from the end at which the query starts.
  int64_t offset;
  // Set when the rows come out in the opposite order and have to be turned round.
  bool reverse;
};

// The window must lie within `total`, as the subtraction is unsigned and would wrap. Of 100 rows,
// a window of 10 from row 80 leaves 100 - 80 - 10 = 10 at the other end, fewer than 80, so the
// query runs the other way with offset 10 and its rows are reversed. A window of 10 from row 20
// leaves 70 and is read as asked.
PageRead ReadFromNearerEnd(size_t total, const PageWindow& window,
                           bool oldest_first) {
  const size_t from_other_end = total - window.first - window.count;
  // A tie keeps the direction asked for, which spares the reversal.
  if (from_other_end >= window.first) {
    return {oldest_first, static_cast<int64_t>(window.first), false};
  }
  return {!oldest_first, static_cast<int64_t>(from_other_end), true};
}

// One page of a filtered list. `count`, its filters bound, gives the total;
// `queries` holds a page query per filter combination (`mask`), newest first
// then oldest first, whose parameters are the filters (bound by
// `bind_filters`) and then, at `paging_parameter` and after, how many rows
// and from where. The page is read from the nearer end; `read_rows` reads it.
template <typename T, typename Queries, typename BindFilters, typename ReadRows>
Result<Page<T>> ReadPage(Database& d, Statement& count, const Queries& queries,
                         size_t mask, int paging_parameter, int64_t limit,
                         int64_t offset, bool oldest_first,
                         BindFilters bind_filters, ReadRows read_rows) {
  // Only an error is checked, not whether there is a row: the count is an aggregate without GROUP
  // BY, which gives exactly one row even when nothing matches.
  Result<bool> counted = count.Step();
  if (!counted) return Fail(counted.error());
  Page<T> page;
  page.total = count.Int(0);
  // The statement still stands on its row and would hold the read open after the caller's snapshot
  // ends. The total has to be taken before this, as the row goes with the reset.
  count.Reset();
  const PageWindow window =
      PageOf(static_cast<size_t>(page.total), limit, offset);
  // With nothing to show, the caller still gets the total, and the page query is not run.
  if (window.count == 0) return page;
  const PageRead read =
      ReadFromNearerEnd(static_cast<size_t>(page.total), window, oldest_first);
  // A reference and not a copy: Cached keeps statements by the address of their text, so a copy
  // would give a new key that dangles once this function returns.
  const std::string& sql = queries[mask * 2 + (read.oldest_first ? 1 : 0)];
  Result<Statement*> query = d.Cached(sql.c_str());
  if (!query) return Fail(query.error());
  // Filters are bound even where the chosen text leaves them out. SQLite counts parameters up to
  // the highest number used, and the limit and offset come after the filters in every text, so the
  // lower indexes are in range.
  bind_filters(**query);
  (*query)
      ->Bind(paging_parameter, static_cast<int64_t>(window.count))
      .Bind(paging_parameter + 1, read.offset);
  Result<std::vector<T>> items = read_rows(**query);
  if (!items) return Fail(items.error());
  // Turning the rows round restores the order asked for only because the two ORDER BY clauses
  // mirror each other, ties included.
  if (read.reverse) std::reverse(items->begin(), items->end());
  page.items = std::move(*items);
  return page;
}

// The bounded, time-ordered table of a file store: how many rows it holds,
// kept from its count table, and the dropping of its oldest rows. Its
// members run with the database's lock held.
class FileRows {
 public:
  // `table` and `counts_table` are names of the schema; `drop_oldest` is
  // the literal that deletes the ?1 oldest rows of `table`.
  FileRows(std::string table, std::string counts_table, const char* drop_oldest,
           size_t max_rows)
      : table_(std::move(table)),
        counts_table_(std::move(counts_table)),
        drop_oldest_(drop_oldest),
        max_rows_(std::max<size_t>(max_rows, 1)) {}

  // At least 1, even when 0 was passed in. The in-memory repositories take their bound from here,
  // so that both stores hold the same number.
  size_t max_rows() const { return max_rows_; }
  // Whether one more row goes past the bound.
  bool FullForOneMore() const { return stored_ + 1 > max_rows_; }
  // To be called once for each row inserted, since the count is not read back from the file after
  // an insert.
  void Added() { ++stored_; }
  // Stops at zero: with 3 rows counted and 5 reported removed, the count becomes 0. A plain
  // subtraction would wrap to a huge number, and FullForOneMore would then hold for each later
  // insert.
  void Removed(int64_t changes) {
    stored_ -= std::min(stored_, static_cast<size_t>(changes));
  }

  // Reads the count from the count table.
  Status Count(Database& d) {
    // SUM over an empty table is NULL, which COALESCE turns into 0. Summing the count table spares
    // a walk over the rows themselves.
    Result<int64_t> n =
        d.QueryInt("SELECT COALESCE(SUM(n), 0) FROM " + counts_table_);
    if (!n) return Fail(n.error());
    stored_ = static_cast<size_t>(*n);
    return Ok();
  }

  // Drops up to `max_count` of the oldest rows, those created before
  // `before` first, then those past the bound.
  Result<size_t> DropOldest(Database& d, int64_t before, size_t max_count) {
    size_t wanted = stored_ > max_rows_ ? stored_ - max_rows_ : 0;
    // The LIMIT inside the subquery ends the count at `max_count`, so the cost stays bounded
    // however many rows are old. QueryInt takes no parameters, hence the text built here; only
    // schema names and numbers go into it.
    Result<int64_t> old =
        d.QueryInt("SELECT COUNT(*) FROM (SELECT 1 FROM " + table_ +
                   " WHERE created_at < " + std::to_string(before) + " LIMIT " +
                   std::to_string(max_count) + ")");
    if (!old) return Fail(old.error());
    // The larger of the two numbers is taken, not their sum, because expired rows and rows past
    // the bound both lie at the old end and overlap. With 1005 rows, a bound of 1000, 3 expired
    // rows and a `max_count` of 8, max(5, 3) = 5 rows go; with 20 expired the count stops at 8,
    // and 8 go.
    wanted = std::min(std::max(wanted, static_cast<size_t>(*old)), max_count);
    if (wanted == 0) return size_t{0};
    Result<Statement*> drop = d.Cached(drop_oldest_);
    if (!drop) return Fail(drop.error());
    (*drop)->Bind(1, static_cast<int64_t>(wanted));
    if (Status s = (*drop)->Run(); !s) return Fail(s.error());
    // Read before another statement runs on the connection. The number really deleted is used, not
    // `wanted`, as the table may hold fewer rows than that.
    const int64_t changed = d.Changes();
    Removed(changed);
    return static_cast<size_t>(changed);
  }

 private:
  const std::string table_;
  const std::string counts_table_;
  // Its address is also the key of the cached statement, so it has to be a literal that outlives
  // the connection.
  const char* const drop_oldest_;
  const size_t max_rows_;
  // Rows in the table, as read by Count and then kept up by Added and Removed. It starts at 0, so
  // Count must run before the bound means anything.
  size_t stored_ = 0;
};

// Runs the one-key DELETE `sql` on the file, or `fallback` when the history
// is in memory or the file fails the write.
template <typename Fallback>
Status DeleteRows(HistoryDb& db, FileRows& rows, const char* sql,
                  const std::string& key, Fallback fallback) {
  // A DELETE that matches no row is a success like one that does. `fallback` runs only when the
  // file was not used or failed, never after a successful DELETE.
  if (db.OnDisk()) {
    Status deleted = db.Use([&](Database& d) -> Status {
      Result<Statement*> statement = d.Cached(sql);
      if (!statement) return Fail(statement.error());
      (*statement)->Bind(1, key);
      if (Status s = (*statement)->Run(); !s) return s;
      // Done inside the same Use as the DELETE, so that no other statement comes between it and
      // Changes().
      rows.Removed(d.Changes());
      return Ok();
    });
    if (deleted) return Ok();
    db.WriteFailed(deleted.error());
  }
  return fallback();
}

// --- events ---------------------------------------------------------------

constexpr char kEventColumns[] =
    "event_id, name, adapter_id, adapter_name, created_at, data_kind, data";

// Builds an event from a row whose columns stand in the order of kEventColumns. Columns count from
// 0, while bound parameters count from 1. Texts are copied because SQLite's column memory lasts
// only until the next step or reset. The name and the data kind are stored as the numbers of their
// enumerators, so renumbering those would change the meaning of rows already in the file.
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

// Filters: bit 0 the adapter (?1), bit 1 the name (?2); ?3 the limit, ?4
// the offset.
const std::array<std::string, 8>& EventPageQueries() {
  // Built on the first call and never changed after, so each c_str() keeps the one address that
  // Cached needs as its key.
  static const auto texts = QueryTexts<4>([](size_t mask, bool oldest_first) {
    // A condition that is always true, so that each filter can be added with the same leading AND
    // and a query without filters is still valid SQL.
    std::string where = "1";
    if (mask & 1) where += " AND adapter_id = ?1";
    if (mask & 2) where += " AND name = ?2";
    // `seq` orders rows that share a created_at. Without it, equal times could come out in any
    // order, and pages could repeat or miss rows.
    const char* order =
        oldest_first ? "created_at, seq" : "created_at DESC, seq DESC";
    // The inner query finds the `seq` values of the page. IN keeps no order, so the outer query
    // has to sort the rows again.
    return fmt::format(
        "SELECT {0} FROM events WHERE seq IN (SELECT seq FROM events WHERE {1} "
        "ORDER BY {2} LIMIT ?3 OFFSET ?4) ORDER BY {2}",
        kEventColumns, where, order);
  });
  return texts;
}

// Answers each read from either the file or `memory_`, as OnDisk() says at the time; the two are
// never merged in one result. A failed read goes back to the caller as an error, while a failed
// write is reported to HistoryDb and then made in `memory_`.
class SqliteEventRepo final : public EventRepository {
 public:
  // Members are initialized in the order of their declaration, so `rows_` must stay declared
  // before `memory_`, which takes its bound from it.
  SqliteEventRepo(std::shared_ptr<HistoryDb> db, size_t max_events)
      : db_(std::move(db)),
        rows_("events", "event_counts",
              "DELETE FROM events WHERE seq IN (SELECT seq FROM events ORDER "
              "BY created_at, seq LIMIT ?1)",
              max_events),
        memory_(NewEventRepository(rows_.max_rows())) {
    if (!db_->OnDisk()) return;
    // The count has to be known before the first Add, which decides by it whether rows must be
    // dropped.
    Status counted = db_->Use([&](Database& d) { return rows_.Count(d); });
    if (!counted) db_->WriteFailed(counted.error());
  }

  Status Add(const Event& event) override {
    if (db_->OnDisk()) {
      Status added = db_->Use([&](Database& d) -> Status {
        // Decided before the insert, since only an insert that goes past the bound is followed by
        // a deletion. The two then share a transaction, so that the file never keeps one without
        // the other. Without Begin the Transaction object does nothing, and the INSERT commits by
        // itself.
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
        // NULL stands for an event without data; EventOf tests the same column for NULL to give
        // back an empty EventData.
        if (event.data.IsNull()) {
          s.BindNull(7);
        } else {
          s.Bind(7, event.data.Text());
        }
        if (Status run = s.Run(); !run) return run;
        // Counted before DropOldest, which works out the excess from this number: at a bound of
        // 1000 with 1000 stored, it sees 1001 and drops one.
        rows_.Added();
        if (!over) return Ok();
        // No created_at is below the least int64, so no row counts as expired here and only the
        // excess matters. A table of 1020 rows with a bound of 1000 grows to 1021 and then loses
        // 8, ending at 1013: it shrinks by 7 with each Add and no single Add pays for the whole
        // excess.
        Result<size_t> dropped = rows_.DropOldest(
            d, std::numeric_limits<int64_t>::min(), kDropPerAdd);
        if (!dropped) return Fail(dropped.error());
        Status committed = transaction.Commit();
        // A transaction that did not commit leaves the count to be read
        // again.
        if (!committed) (void)rows_.Count(d);
        return committed;
      });
      if (added) return Ok();
      // The caller does not see this error: the event goes to `memory_` below, and that result is
      // the one returned.
      db_->WriteFailed(added.error());
    }
    return memory_->Add(event);
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    return DeleteRows(*db_, rows_, "DELETE FROM events WHERE adapter_id = ?1",
                      adapter_id,
                      [&] { return memory_->DeleteByAdapterID(adapter_id); });
  }

  Status DeleteByID(const std::string& event_id) override {
    return DeleteRows(*db_, rows_, "DELETE FROM events WHERE event_id = ?1",
                      event_id, [&] { return memory_->DeleteByID(event_id); });
  }

  Result<std::vector<Event>> GetAll() const override {
    if (!db_->OnDisk()) return memory_->GetAll();
    return db_->Read([&](Database& d) -> Result<std::vector<Event>> {
      // Written out as a literal, whose address is fixed as Cached requires. The columns must keep
      // the order that EventOf reads.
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
    const auto name = static_cast<int64_t>(event_name);
    return db_->Read([&](Database& d) -> Result<Page<Event>> {
      // The total and the page of one state of the file.
      sqlite::Snapshot snapshot(d);
      // The total is summed from the count table, so its cost does not grow with the number of
      // events. These conditions must select the same rows as the WHERE clause of the page query,
      // or the total and the pages would disagree.
      Result<Statement*> count = d.Cached(
          "SELECT COALESCE(SUM(n), 0) FROM event_counts WHERE (?1 = '' OR "
          "adapter_id = ?1) AND (?2 = 0 OR name = ?2)");
      if (!count) return Fail(count.error());
      const auto bind_filters = [&](Statement& statement) {
        statement.Bind(1, adapter_id).Bind(2, name);
      };
      bind_filters(**count);
      // The mask drops a filter on the same condition under which the count query ignores it. For
      // the name this holds only while kUnknown has the value 0, which the count query compares
      // with.
      const size_t mask = (adapter_id.empty() ? 0 : 1) |
                          (event_name == EventName::kUnknown ? 0 : 2);
      return ReadPage<Event>(d, **count, EventPageQueries(), mask, 3, limit,
                             offset, direction.IsDescending(), bind_filters,
                             ReadAll);
    });
  }

  Result<Event> GetByID(const std::string& event_id) const override {
    if (!db_->OnDisk()) return memory_->GetByID(event_id);
    Result<std::vector<Event>> found =
        db_->Read([&](Database& d) -> Result<std::vector<Event>> {
          // Should several events share the ID, the oldest is returned.
          Result<Statement*> query = d.Cached(
              "SELECT event_id, name, adapter_id, adapter_name, created_at, "
              "data_kind, data FROM events WHERE event_id = ?1 "
              "ORDER BY created_at, seq LIMIT 1");
          if (!query) return Fail(query.error());
          (*query)->Bind(1, event_id);
          return ReadAll(**query);
        });
    if (!found) return Fail(found.error());
    // Finding no row is an error for the caller, not a failure of the file.
    if (found->empty()) return Fail("Event with id {} not exist", event_id);
    return std::move(found->front());
  }

  // At most `max_count` rows go in one call, whether expired or past the bound. The result is the
  // number that went, so a caller can tell when less than a full batch was left.
  Result<size_t> Prune(TimePoint before, size_t max_count) override {
    if (!db_->OnDisk()) return memory_->Prune(before, max_count);
    Result<size_t> dropped = db_->Use([&](Database& d) {
      return rows_.DropOldest(d, TimeToColumn(before), max_count);
    });
    if (!dropped) {
      db_->WriteFailed(dropped.error());
      return memory_->Prune(before, max_count);
    }
    return dropped;
  }

 private:
  // Reads to the end of a query whose parameters are already bound. No rows give an empty vector,
  // not an error.
  static Result<std::vector<Event>> ReadAll(Statement& query) {
    std::vector<Event> events;
    for (;;) {
      Result<bool> row = query.Step();
      if (!row) return Fail(row.error());
      if (!*row) break;
      events.push_back(EventOf(query));
    }
    query.Reset();
    return events;
  }

  const std::shared_ptr<HistoryDb> db_;
  // The file's events; under the database's lock.
  FileRows rows_;
  const std::shared_ptr<EventRepository> memory_;
};

// --- job runs -------------------------------------------------------------

// Filters: bit 0 the adapter (?1), bit 1 the job (?2), bit 2 the status
// (?3); ?4 the limit, ?5 the offset.
const std::array<std::string, 16>& RunPageQueries() {
  // Eight masks for three filters, in two directions each. A query by job and status has mask 2 |
  // 4 = 6, so its newest-first text is in slot 12 and its oldest-first text in slot 13.
  static const auto texts = QueryTexts<8>([](size_t mask, bool oldest_first) {
    std::string where = "1";
    if (mask & 1) where += " AND adapter_id = ?1";
    if (mask & 2) where += " AND job_id = ?2";
    if (mask & 4) where += " AND status = ?3";
    const char* order =
        oldest_first ? "created_at, seq" : "created_at DESC, seq DESC";
    // Only `body` is fetched, as it holds the whole run in encoded form; the other columns serve
    // to filter and sort.
    return fmt::format(
        "SELECT body FROM runs WHERE seq IN (SELECT seq FROM runs WHERE {0} "
        "ORDER BY {1} LIMIT ?4 OFFSET ?5) ORDER BY {1}",
        where, order);
  });
  return texts;
}

// Decodes the runs of a query whose first column is `body`. One body that cannot be decoded fails
// the whole read, and the runs decoded before it are discarded.
Result<std::vector<JobRun>> ReadRuns(Statement& query) {
  std::vector<JobRun> runs;
  for (;;) {
    Result<bool> row = query.Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
    Result<JobRun> run = DecodeJobRun(query.Text(0));
    if (!run) {
      // Leaving in the middle of the rows would keep the cached statement, and with it the read,
      // open.
      query.Reset();
      return Fail(run.error());
    }
    runs.push_back(std::move(*run));
  }
  query.Reset();
  return runs;
}

// Works like the event store, with two differences: a repeated run ID is refused instead of
// stored, and a run already stored can be changed by Update.
class SqliteJobRunRepo final : public JobRunRepository {
 public:
  SqliteJobRunRepo(std::shared_ptr<HistoryDb> db, size_t max_runs)
      : db_(std::move(db)),
        rows_("runs", "run_counts",
              "DELETE FROM runs WHERE seq IN (SELECT seq FROM runs ORDER "
              "BY created_at, seq LIMIT ?1)",
              max_runs),
        memory_(NewJobRunRepository(rows_.max_rows())) {
    if (!db_->OnDisk()) return;
    Status counted = db_->Use([&](Database& d) { return rows_.Count(d); });
    if (!counted) db_->WriteFailed(counted.error());
  }

  Status Add(const JobRun& job_run) override {
    if (db_->OnDisk()) {
      // Set inside the Use below and read after it, because the returned Status does not say which
      // kind of failure it was.
      bool duplicate = false;
      // Encoded before Use, so that the database's lock is not held for it.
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
            .Bind(6, body);
        if (Status s = (*insert)->Run(); !s) {
          // Read at once, as a later failure on the connection would replace the code.
          duplicate = d.LastCode() == SQLITE_CONSTRAINT;
          return s;
        }
        rows_.Added();
        if (!over) return Ok();
        Result<size_t> dropped = rows_.DropOldest(
            d, std::numeric_limits<int64_t>::min(), kDropPerAdd);
        if (!dropped) return Fail(dropped.error());
        Status committed = transaction.Commit();
        // A transaction that did not commit leaves the count to be read
        // again.
        if (!committed) (void)rows_.Count(d);
        return committed;
      });
      if (added) return Ok();
      // A broken constraint is the caller's error and not the file's: WriteFailed is not called,
      // the history stays on disk and the run is not put in memory. If a transaction was begun, it
      // was rolled back on the way out.
      if (duplicate) {
        return Fail("Job Run with ID {} already exist", job_run.run_id);
      }
      db_->WriteFailed(added.error());
    }
    return memory_->Add(job_run);
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    return DeleteRows(*db_, rows_, "DELETE FROM runs WHERE adapter_id = ?1",
                      adapter_id,
                      [&] { return memory_->DeleteByAdapterID(adapter_id); });
  }

  Status DeleteByJobID(const std::string& job_id) override {
    return DeleteRows(*db_, rows_, "DELETE FROM runs WHERE job_id = ?1", job_id,
                      [&] { return memory_->DeleteByJobID(job_id); });
  }

  Status DeleteByJobRunID(const std::string& job_run_id) override {
    return DeleteRows(*db_, rows_, "DELETE FROM runs WHERE run_id = ?1",
                      job_run_id,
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
    const auto status = static_cast<int64_t>(job_run_status);
    return db_->Read([&](Database& d) -> Result<Page<JobRun>> {
      // The total and the page of one state of the file.
      sqlite::Snapshot snapshot(d);
      // Like the event total, a sum over the count table, here with three filters. An unset filter
      // turns its own condition true, so one text serves each combination.
      Result<Statement*> count = d.Cached(
          "SELECT COALESCE(SUM(n), 0) FROM run_counts WHERE (?1 = '' OR "
          "adapter_id = ?1) AND (?2 = '' OR job_id = ?2) AND (?3 = 0 OR "
          "status = ?3)");
      if (!count) return Fail(count.error());
      const auto bind_filters = [&](Statement& statement) {
        statement.Bind(1, adapter_id).Bind(2, job_id).Bind(3, status);
      };
      bind_filters(**count);
      const size_t mask = (adapter_id.empty() ? 0 : 1) |
                          (job_id.empty() ? 0 : 2) |
                          (job_run_status == JobRunStatus::kUnknown ? 0 : 4);
      // The filters take ?1 to ?3, so the limit is ?4 and the offset ?5. This number has to match
      // the texts of RunPageQueries.
      return ReadPage<JobRun>(d, **count, RunPageQueries(), mask, 4, limit,
                              offset, direction.IsDescending(), bind_filters,
                              ReadRuns);
    });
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
        // The filter and sort columns are rewritten together with `body`; were one left behind,
        // the run would be listed under its old values. `run_id` is the key and stays as it is.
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
            .Bind(6, body);
        if (Status s = (*update)->Run(); !s) return Fail(s.error());
        // SQLite counts each row that the WHERE clause matched, even when the new values equal the
        // old, so 0 means that no run has this ID.
        return d.Changes();
      });
      if (updated) {
        // An unknown ID is reported as it is. The write itself worked, so the history stays on
        // disk.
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

  // Returns up to `max_count` runs that follow the cursor, oldest first. The caller goes on by
  // passing the last run's time and ID as the next cursor, so no offset has to skip the rows
  // already seen, and runs added or dropped between calls do not shift the position.
  Result<std::vector<JobRun>> ScanBatch(const JobRunScan& scan,
                                        const JobRunCursor& after,
                                        size_t max_count) const override {
    if (!db_->OnDisk()) return memory_->ScanBatch(scan, after, max_count);
    if (max_count == 0) return std::vector<JobRun>{};
    // The extremes stand in for a missing `from` or `to`, so that one text serves open and closed
    // ranges.
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    return db_->Read([&](Database& d) -> Result<std::vector<JobRun>> {
      // The pair is compared as a whole, in the same order as the ORDER BY. With runs a and b both
      // at time 500 and the cursor at (500, a), b comes next; comparing the time alone would skip
      // it. Both ends of the time range are inclusive.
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
    Result<size_t> dropped = db_->Use([&](Database& d) {
      return rows_.DropOldest(d, TimeToColumn(before), max_count);
    });
    if (!dropped) {
      db_->WriteFailed(dropped.error());
      return memory_->Prune(before, max_count);
    }
    return dropped;
  }

 private:
  const std::shared_ptr<HistoryDb> db_;
  // The file's runs; under the database's lock.
  FileRows rows_;
  const std::shared_ptr<JobRunRepository> memory_;
};

// --- jobs -----------------------------------------------------------------

// Serves from an in-memory store and writes every change through.
class SqliteJobRepo final : public JobRepository {
 public:
  // Fills the memory store from the file. If the read fails, the repository starts with no jobs
  // and HistoryDb is told.
  explicit SqliteJobRepo(std::shared_ptr<HistoryDb> db)
      : db_(std::move(db)), memory_(NewJobRepository()) {
    if (!db_->OnDisk()) return;
    Result<std::vector<std::string>> bodies =
        db_->Use([](Database& d) -> Result<std::vector<std::string>> {
          // Prepared for this one use and closed with the scope, where Cached would keep it for
          // the life of the connection.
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
    // The texts were collected first because Write enters Use again: here the first Use is over
    // and its query closed. They come in `seq` order, so the jobs enter the memory store as they
    // were first inserted.
    for (const std::string& body : *bodies) {
      Result<Job> job = DecodeJob(body);
      // No job runs before its reader is back: the reader's service makes
      // the oldest of its queue active again when the reader appears.
      if (job && job->status == JobStatus::kActive) {
        job->status = JobStatus::kPending;
        // The file gets the changed status too, so it matches what memory is about to hold. If
        // this write fails, loading still goes on from the texts already read.
        Write([&](Database& d) { return UpdateRow(d, *job); });
      }
      // A decoding error and a refusal by the memory store end in the same Status, so one bad job
      // is logged and the others still load. Its row is left in the file.
      Status added = job ? memory_->Add(*job) : Status(Fail(job.error()));
      if (!added) {
        StandardLog(fmt::format("A stored job was left out: {}",
                                added.error().message()));
      }
    }
  }

  Status Add(const Job& job) override {
    std::lock_guard lock(write_mutex_);
    // The memory store decides whether the job is accepted; on a refusal nothing reaches the file.
    // After this point the call succeeds whatever the file does.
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
    // The list has to be taken before the memory store deletes the jobs. The file's rows are
    // deleted by job ID, and afterwards nothing would tell which IDs belonged to the adapter.
    Result<Page<Job>> jobs =
        memory_->GetByFilters(adapter_id, JobStatus::kUnknown, 0, 0, {}, {});
    if (Status s = memory_->DeleteByAdapterID(adapter_id); !s) return s;
    if (!jobs || jobs->items.empty()) return Ok();
    Write([&](Database& d) -> Status {
      // One transaction for the whole list: a failure part way rolls back the rows already
      // deleted.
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

  // Reads do not take `write_mutex_` and do not touch the file, so they do not wait for a write to
  // disk.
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
    // The whole set is refused or accepted in memory first; the file then takes it in one
    // transaction, all of it or nothing.
    if (Status s = memory_->Apply(changes); !s) return s;
    Write([&](Database& d) -> Status {
      sqlite::Transaction transaction(d);
      if (Status s = transaction.Begin(); !s) return s;
      // Updates go before removals, so a job named in both ends up deleted from the file.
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
  // Meant to run inside Use, by itself or within a transaction that the caller has begun. Deleting
  // an ID without a row succeeds.
  static Status DeleteRow(Database& d, const std::string& job_id) {
    Result<Statement*> drop = d.Cached("DELETE FROM jobs WHERE job_id = ?1");
    if (!drop) return Fail(drop.error());
    (*drop)->Bind(1, job_id);
    return (*drop)->Run();
  }

  // Replaces the encoded job and leaves `seq` alone, so the job keeps its place in the order of
  // loading.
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
    // Callers get no result from here, as their change already stands in memory. Once the history
    // is off the disk, this does nothing.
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
  // Loads the known IDs, so that an adapter name keeps its ID from one run of the program to the
  // next.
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
    // Held from the lookup through the write. Two callers with the same new name therefore get one
    // ID, and `it` stays valid because nobody else can insert meanwhile.
    std::lock_guard lock(mutex_);
    // One lookup both finds a known name and makes room for a new one; `added` tells the two
    // apart. A known name returns without touching the file.
    auto [it, added] = ids_.try_emplace(adapter_name);
    if (!added) return it->second;
    it->second = NewUuid();
    if (db_->OnDisk()) {
      Status written = db_->Use([&](Database& d) -> Status {
        // REPLACE lets the new ID take the place of a row that clashes with it, where a plain
        // INSERT would fail.
        Result<Statement*> insert = d.Cached(
            "INSERT OR REPLACE INTO adapter_ids(name, adapter_id) "
            "VALUES(?1, ?2)");
        if (!insert) return Fail(insert.error());
        (*insert)->Bind(1, adapter_name).Bind(2, it->second);
        return (*insert)->Run();
      });
      // The new ID stays in `ids_` and is returned all the same, so the name keeps it at least as
      // long as this object lives.
      if (!written) db_->WriteFailed(written.error());
    }
    return it->second;
  }

 private:
  const std::shared_ptr<HistoryDb> db_;
  // Guards `ids_`; the constructor fills the map without it, as no other thread can have the
  // object yet.
  std::mutex mutex_;
  std::unordered_map<std::string, std::string> ids_;
};

}  // namespace

// `max_events` bounds the table and the in-memory store alike, with 0 taken as 1. Construction
// already reads the row count if the history is on disk.
std::shared_ptr<EventRepository> NewSqliteEventRepository(
    std::shared_ptr<HistoryDb> db, size_t max_events) {
  return std::make_shared<SqliteEventRepo>(std::move(db), max_events);
}

std::shared_ptr<JobRunRepository> NewSqliteJobRunRepository(
    std::shared_ptr<HistoryDb> db, size_t max_runs) {
  return std::make_shared<SqliteJobRunRepo>(std::move(db), max_runs);
}

// Loads the stored jobs before it returns, and puts those that were active back to pending.
std::shared_ptr<JobRepository> NewSqliteJobRepository(
    std::shared_ptr<HistoryDb> db) {
  return std::make_shared<SqliteJobRepo>(std::move(db));
}

std::shared_ptr<AdapterIdRepository> NewSqliteAdapterIdRepository(
    std::shared_ptr<HistoryDb> db) {
  return std::make_shared<SqliteAdapterIds>(std::move(db));
}

}  // namespace ostrel::service
