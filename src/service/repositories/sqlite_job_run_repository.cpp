// The job run store of the history file (see sqlite_repositories.h).
#include <sqlite3.h>

#include <array>
#include <limits>
#include <optional>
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

// The body holds the whole encoded run; the other columns are there to filter, sort and find it.
// Decoding can fail, so the result carries an error where EventOf has none.
Result<JobRun> RunOf(const Statement& row) { return DecodeJobRun(row.Blob(0)); }

// Reads all rows or fails: one body that cannot be decoded fails the whole list.
Result<std::vector<JobRun>> ReadRuns(Statement& query) {
  std::vector<JobRun> runs;
  std::optional<Error> failed;
  Status read = EachRow(query, [&](const Statement& row) {
    // The callback has no way to stop EachRow, so after the first bad body the remaining rows are
    // stepped over undecoded and that first error is kept.
    if (failed) return;
    Result<JobRun> run = RunOf(row);
    if (!run) {
      failed = run.error();
      return;
    }
    runs.push_back(std::move(*run));
  });
  // An error of the query itself goes before a decoding error.
  if (!read) return Fail(read.error());
  if (failed) return Fail(*failed);
  return runs;
}

// Filters: bit 0 the adapter (?1), bit 1 the job (?2), bit 2 the status
// (?3); ?4 the limit, ?5 the offset.
constexpr unsigned kByAdapter = 1;
constexpr unsigned kByJob = 2;
constexpr unsigned kByStatus = 4;

// Each filter left empty or kUnknown leaves its bit 0. An adapter with a status but no job gives 1
// | 4 = 5; all three give 7.
unsigned MaskOf(const std::string& adapter_id, const std::string& job_id,
                JobRunStatus status) {
  return (adapter_id.empty() ? 0 : kByAdapter) | (job_id.empty() ? 0 : kByJob) |
         (status == JobRunStatus::kUnknown ? 0 : kByStatus);
}

// Eight masks in two directions make sixteen texts, built once on first use.
const std::array<std::string, 16>& PageQueries() {
  static const auto texts =
      file_store::QueryTexts<8>([](size_t mask, bool oldest_first) {
        // The parameters keep their numbers whichever filters are present: mask 5 gives "1 AND
        // adapter_id = ?1 AND status = ?3", with no ?2 in it. So one binding routine fits all the
        // texts.
        std::string where = "1";
        if (mask & kByAdapter) where += " AND adapter_id = ?1";
        if (mask & kByJob) where += " AND job_id = ?2";
        if (mask & kByStatus) where += " AND status = ?3";
        // Both columns turn round together, so one direction is the exact reverse of the other
        // even among runs of the same created_at.
        const char* order =
            oldest_first ? "created_at, seq" : "created_at DESC, seq DESC";
        // Bodies are fetched by the outer SELECT, for the rows of the page; the inner one handles
        // just the seqs. The outer ORDER BY is needed because IN keeps no order.
        return fmt::format(
            "SELECT body FROM runs WHERE seq IN (SELECT seq FROM runs WHERE "
            "{0} ORDER BY {1} LIMIT ?4 OFFSET ?5) ORDER BY {1}",
            where, order);
      });
  return texts;
}

// What the index knows of a run: columns seq, created_at, adapter_id,
// job_id, status.
struct RunRow {
  RowPlace place;
  std::string adapter_id;
  std::string job_id;
  JobRunStatus status = JobRunStatus::kUnknown;

  // Reads the columns of index_rows, of OSTREL_RUN_ROW and of the SELECT in Update; all three must
  // list them in this order.
  static RunRow RowOf(const Statement& row) {
    return {{row.Int(1), row.Int(0)},
            std::string(row.Text(2)),
            std::string(row.Text(3)),
            static_cast<JobRunStatus>(row.Int(4))};
  }
  // The same row built from a run in hand. It has to agree with RowOf field by field, or the index
  // would hold other values for a run just added than for the same run loaded from the file.
  static RunRow Of(const JobRun& run, int64_t seq) {
    return {{TimeToColumn(run.created_at), seq},
            run.adapter_id,
            run.job_id,
            run.status};
  }
  // The adapter comes first and the job second, matching ids[0] and ids[1] in Values. The views
  // point into this row and end with it.
  std::array<std::string_view, 2> FilteredTexts() const {
    return {adapter_id, job_id};
  }
  // The order adapter, job, status is repeated in the values IndexedPage gives to PlanPage; a
  // change in one place needs the other.
  RowValues Values(const std::array<int64_t, kMaxRowFields>& ids) const {
    return {ids[0], ids[1], static_cast<int64_t>(status)};
  }
};

using File = file_store::IndexedFile<JobRunRepository, RunRow>;

// The parameters of a run's row: ?1 the run ID, ?2 the job, ?3 the adapter,
// ?4 the status, ?5 the time and ?6 the body.
Statement& BindRun(Statement& statement, const JobRun& run,
                   const std::string& body) {
  // The INSERT and the UPDATE share this binding, which is why the UPDATE uses ?1 last, in its
  // WHERE. A new column needs a new number in both statements.
  return statement.Bind(1, run.run_id)
      .Bind(2, run.job_id)
      .Bind(3, run.adapter_id)
      .Bind(4, static_cast<int64_t>(run.status))
      .Bind(5, TimeToColumn(run.created_at))
      .BindBlob(6, body);
}

#define OSTREL_RUN_ROW " RETURNING seq, created_at, adapter_id, job_id, status"

// Keeps job runs in the history file, or in memory_ when the file is not in use. Add and Update
// write the encoded body together with the columns copied out of it, and tell file_ about the row
// so that its index and recent runs follow. Pages come from the index when it keeps their filters,
// else from SQL; the other reads go straight to the table.
class SqliteJobRunRepo final : public JobRunRepository {
 public:
  // The masks listed are 0, 1, 3, 5 and 7. A filter on the job or the status without an adapter
  // gives 2, 4 or 6, which IndexedPage turns away.
  SqliteJobRunRepo(std::shared_ptr<HistoryDb> db, size_t max_runs,
                   FileStoreOptions options)
      : file_(
            std::move(db),
            {.table = "runs",
             .counts_table = "run_counts",
             .drop_oldest = "DELETE FROM runs WHERE seq IN (SELECT seq FROM "
                            "runs ORDER BY created_at, seq LIMIT "
                            "?1)" OSTREL_RUN_ROW,
             .index_rows = "SELECT seq, created_at, adapter_id, job_id, "
                           "status FROM runs ORDER BY created_at, seq",
             // The runs route always names the reader; lists without one
             // are read from the file.
             .masks = {0, kByAdapter, kByAdapter | kByJob,
                       kByAdapter | kByStatus,
                       kByAdapter | kByJob | kByStatus}},
            max_runs, kRecentRuns,
            [](size_t n) { return NewJobRunRepository(n); },
            std::move(options)),
        memory_(NewJobRunRepository(file_.max_rows())) {
    // Loads the newest runs into the recent store. A body that fails to decode makes this step
    // fail, as ReadRuns returns no partial list.
    file_.Start([](Database& d, size_t limit, JobRunRepository& recent) {
      Result<Statement> newest = d.Prepare(
          "SELECT body FROM runs ORDER BY created_at DESC, seq DESC LIMIT ?1");
      if (!newest) return Status(Fail(newest.error()));
      newest->Bind(1, static_cast<int64_t>(limit));
      Result<std::vector<JobRun>> runs = ReadRuns(*newest);
      if (!runs) return Status(Fail(runs.error()));
      // Backwards through a newest-first list, so the oldest of the runs is added first and the
      // newest last.
      for (auto it = runs->rbegin(); it != runs->rend(); ++it) {
        (void)recent.Add(*it);
      }
      return Ok();
    });
  }

  // Two kinds of failure part here: a run ID already taken is returned to the caller, while any
  // other failed write is reported to the HistoryDb and the run is kept in memory_.
  Status Add(const JobRun& job_run) override {
    HistoryDb& db = file_.db();
    if (db.OnDisk()) {
      // Set from inside the insert, because the error that comes back through AddRow and Use is
      // not examined for its code.
      bool duplicate = false;
      const std::string body = EncodeJobRun(job_run);
      Status added = db.Use([&](Database& d) {
        return file_.AddRow(
            d,
            [&](Database& d) -> Result<RunRow> {
              Result<Statement*> insert = d.Cached(
                  "INSERT INTO runs(run_id, job_id, adapter_id, status, "
                  "created_at, body) VALUES(?1, ?2, ?3, ?4, ?5, ?6)");
              if (!insert) return Fail(insert.error());
              if (Status s = BindRun(**insert, job_run, body).Run(); !s) {
                // The code has to be read before another statement fails on the connection. It is
                // the primary code, so a broken constraint of any kind counts as a duplicate.
                duplicate = d.LastCode() == SQLITE_CONSTRAINT;
                return Fail(s.error());
              }
              return RunRow::Of(job_run, d.LastInsertRowid());
            },
            [job_run](JobRunRepository& recent) { (void)recent.Add(job_run); });
      });
      if (added) return Ok();
      // The file works and has refused this one run, so WriteFailed is not called, and nothing is
      // added to memory_, where the run would become a second copy.
      if (duplicate) {
        return Fail("Job Run with ID {} already exist", job_run.run_id);
      }
      db.WriteFailed(added.error());
    }
    return memory_->Add(job_run);
  }

  Status DeleteByAdapterID(const std::string& adapter_id) override {
    return file_.Delete("DELETE FROM runs WHERE adapter_id = ?1" OSTREL_RUN_ROW,
                        adapter_id,
                        [&] { return memory_->DeleteByAdapterID(adapter_id); });
  }

  // Removes the job's runs whatever their adapter. The rows handed back by OSTREL_RUN_ROW carry
  // the adapter and status of each, which the job ID alone would not tell.
  Status DeleteByJobID(const std::string& job_id) override {
    return file_.Delete("DELETE FROM runs WHERE job_id = ?1" OSTREL_RUN_ROW,
                        job_id, [&] { return memory_->DeleteByJobID(job_id); });
  }

  Status DeleteByJobRunID(const std::string& job_run_id) override {
    return file_.Delete("DELETE FROM runs WHERE run_id = ?1" OSTREL_RUN_ROW,
                        job_run_id,
                        [&] { return memory_->DeleteByJobRunID(job_run_id); });
  }

  // Newest first, with no limit: each body in the table is decoded into memory at once.
  Result<std::vector<JobRun>> GetAll() const override {
    if (!file_.db().OnDisk()) return memory_->GetAll();
    return file_.db().Read([&](Database& d) -> Result<std::vector<JobRun>> {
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
    if (!file_.db().OnDisk()) {
      return memory_->GetByFilters(adapter_id, job_id, job_run_status, limit,
                                   offset, direction, key);
    }
    // The callbacks cover the two ways to fill a page: from the recent store by count and start,
    // or row by row from the file through RunOf.
    auto indexed = IndexedPage<JobRun>(
        adapter_id, job_id, job_run_status, limit, offset,
        direction.IsDescending(),
        [&](const JobRunRepository& recent, size_t count, size_t first) {
          return recent
              .GetByFilters(adapter_id, job_id, job_run_status,
                            static_cast<int64_t>(count),
                            static_cast<int64_t>(first), {}, {})
              .value_or(Page<JobRun>{});
        },
        RunOf);
    // No value means that the index does not answer for these filters, and FilePage does the work.
    // An error held in the Result is returned as it stands.
    if (indexed) return std::move(*indexed);
    return FilePage(adapter_id, job_id, job_run_status, limit, offset,
                    direction);
  }

  // Pages of shared pointers: the recent store is asked through its own GetSharedByFilters, while
  // a row read from the file is decoded into a new object.
  Result<Page<std::shared_ptr<const JobRun>>> GetSharedByFilters(
      const std::string& adapter_id, const std::string& job_id,
      JobRunStatus job_run_status, int64_t limit, int64_t offset,
      SortDirection direction, SortKey key) const override {
    if (!file_.db().OnDisk()) {
      return memory_->GetSharedByFilters(adapter_id, job_id, job_run_status,
                                         limit, offset, direction, key);
    }
    using Shared = std::shared_ptr<const JobRun>;
    auto indexed = IndexedPage<Shared>(
        adapter_id, job_id, job_run_status, limit, offset,
        direction.IsDescending(),
        [&](const JobRunRepository& recent, size_t count, size_t first) {
          return recent
              .GetSharedByFilters(adapter_id, job_id, job_run_status,
                                  static_cast<int64_t>(count),
                                  static_cast<int64_t>(first), {}, {})
              .value_or(Page<Shared>{});
        },
        [](const Statement& row) -> Result<Shared> {
          Result<JobRun> run = RunOf(row);
          if (!run) return Fail(run.error());
          return std::make_shared<const JobRun>(std::move(*run));
        });
    if (indexed) return std::move(*indexed);
    // Named with its class to reach the base version; without the name the call would be
    // dispatched to this override again.
    return JobRunRepository::GetSharedByFilters(
        adapter_id, job_id, job_run_status, limit, offset, direction, key);
  }

  // Takes the first row without an ORDER BY or LIMIT, so it counts on run_id being unique in the
  // table.
  Result<JobRun> GetByJobRunID(const std::string& job_run_id) const override {
    if (!file_.db().OnDisk()) return memory_->GetByJobRunID(job_run_id);
    Result<std::vector<JobRun>> found =
        file_.db().Read([&](Database& d) -> Result<std::vector<JobRun>> {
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

  // Replaces the run with the same run_id. The old row is read first, then overwritten, then both
  // versions go to file_. A missing run is an error for the caller; a failed write moves the run
  // to memory_.
  Status Update(const JobRun& job_run) override {
    HistoryDb& db = file_.db();
    if (db.OnDisk()) {
      const std::string body = EncodeJobRun(job_run);
      Result<int64_t> updated = db.Use([&](Database& d) -> Result<int64_t> {
        // Must come before the UPDATE, which overwrites the time, adapter, job and status under
        // which the index knows the run.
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
        // Zero is a success without changes, not an error. Otherwise an unknown ID would be taken
        // for a failed write and end in WriteFailed below.
        if (!old) return 0;
        Result<Statement*> update = d.Cached(
            "UPDATE runs SET job_id = ?2, adapter_id = ?3, status = ?4, "
            "created_at = ?5, body = ?6 WHERE run_id = ?1");
        if (!update) return Fail(update.error());
        if (Status s = BindRun(**update, job_run, body).Run(); !s) {
          return Fail(s.error());
        }
        const int64_t changes = d.Changes();
        // The row keeps its seq, but its created_at may be new, so its place in the order can
        // change.
        RunRow row = RunRow::Of(job_run, old->place.seq);
        // Gets the row as it was and as it is now, plus the same update for the recent store,
        // which carries its own copy of the run.
        file_.Replaced(std::move(*old), std::move(row),
                       [job_run](JobRunRepository& recent) {
                         (void)recent.Update(job_run);
                       });
        return changes;
      });
      if (updated) {
        if (*updated == 0) {
          return Fail("JobRun with id {} not exist", job_run.run_id);
        }
        return Ok();
      }
      db.WriteFailed(updated.error());
      // The run began in the file: its end is kept in memory.
      if (Status s = memory_->Update(job_run); s) return s;
      // memory_ does not know a run that was stored in the file, so its Update fails and the
      // finished run is added as a new one.
      return memory_->Add(job_run);
    }
    return memory_->Update(job_run);
  }

  // Reads in ascending (created_at, run_id) order, each batch starting after the cursor. Unlike an
  // OFFSET, the cursor does not shift when earlier runs are deleted between batches.
  Result<std::vector<JobRun>> ScanBatch(const JobRunScan& scan,
                                        const JobRunCursor& after,
                                        size_t max_count) const override {
    if (!file_.db().OnDisk()) return memory_->ScanBatch(scan, after, max_count);
    if (max_count == 0) return std::vector<JobRun>{};
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    return file_.db().Read([&](Database& d) -> Result<std::vector<JobRun>> {
      // The pair is compared as a whole: after (100, "b") come (100, "c") and (101, "a"), but not
      // (100, "a"). The bounds ?3 and ?4 are inclusive, and an empty adapter or job matches all.
      Result<Statement*> query = d.Cached(
          "SELECT body FROM runs WHERE (created_at, run_id) > (?5, ?6) AND "
          "created_at >= ?3 AND created_at <= ?4 AND (?1 = '' OR adapter_id "
          "= ?1) AND (?2 = '' OR job_id = ?2) ORDER BY created_at, run_id "
          "LIMIT ?7");
      if (!query) return Fail(query.error());
      Statement& q = **query;
      // A missing bound becomes the least or greatest int64, so one cached statement serves scans
      // with and without bounds.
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
      // A max_count beyond int64 would turn negative here, which SQLite takes as no limit.
      q.Bind(7, static_cast<int64_t>(max_count));
      return ReadRuns(q);
    });
  }

  Result<size_t> Prune(TimePoint before, size_t max_count) override {
    return file_.Prune(before, max_count,
                       [&] { return memory_->Prune(before, max_count); });
  }

 private:
  // How many of the newest runs are kept in memory too. A list of the
  // in-memory store costs its whole length, so this stays short.
  static constexpr size_t kRecentRuns = 2000;

  // A page from the index, as the event store reads one; lists without a
  // reader are not in the index.
  template <typename Item, typename FromRecent, typename ItemOf>
  std::optional<Result<Page<Item>>> IndexedPage(
      const std::string& adapter_id, const std::string& job_id,
      JobRunStatus status, int64_t limit, int64_t offset, bool oldest_first,
      FromRecent from_recent, ItemOf item_of) const {
    const unsigned mask = MaskOf(adapter_id, job_id, status);
    return file_.IndexedPage<Item>(
        [&](const File::State& state)
            -> std::optional<file_store::IndexedPlan<Item>> {
          // The answer for masks 2, 4 and 6: nullopt sends the caller to its other way of reading
          // the page.
          if (!state.index.Keeps(mask)) return std::nullopt;
          const std::optional<int64_t> adapter =
              file_store::TextValue(state.texts, adapter_id);
          const std::optional<int64_t> job =
              file_store::TextValue(state.texts, job_id);
          // The index does keep this mask, so an adapter or job it has no number for means no
          // matching runs: an empty plan, not nullopt.
          if (!adapter || !job) return file_store::IndexedPlan<Item>{};
          return File::PlanPage<Item>(
              state, mask, {*adapter, *job, static_cast<int64_t>(status)},
              limit, offset, oldest_first, from_recent);
        },
        "SELECT body FROM runs WHERE seq = ?1", item_of);
  }

  // The way for filters the index does not keep, such as a job without an adapter, and for pages
  // it gives no answer to.
  Result<Page<JobRun>> FilePage(const std::string& adapter_id,
                                const std::string& job_id,
                                JobRunStatus job_run_status, int64_t limit,
                                int64_t offset, SortDirection direction) const {
    const auto status = static_cast<int64_t>(job_run_status);
    return file_.db().Read([&](Database& d) -> Result<Page<JobRun>> {
      // The total and the page of one state of the file.
      sqlite::Snapshot snapshot(d);
      // The total is added up from run_counts. The tests for '' and 0 must switch off the same
      // filters as MaskOf does, so that total and page speak of the same runs.
      Result<Statement*> count = d.Cached(
          "SELECT COALESCE(SUM(n), 0) FROM run_counts WHERE (?1 = '' OR "
          "adapter_id = ?1) AND (?2 = '' OR job_id = ?2) AND (?3 = 0 OR "
          "status = ?3)");
      if (!count) return Fail(count.error());
      // Binds ?1 to ?3 for either query, also where a page text leaves some of them out; the
      // higher ?4 and ?5 keep those numbers valid in SQLite.
      const auto bind_filters = [&](Statement& statement) {
        statement.Bind(1, adapter_id).Bind(2, job_id).Bind(3, status);
      };
      bind_filters(**count);
      // The 4 tells ReadPage where the limit goes, one further than for events because of the
      // third filter; ?5 is the offset.
      return file_store::ReadPage<JobRun>(
          d, **count, PageQueries(), MaskOf(adapter_id, job_id, job_run_status),
          4, limit, offset, direction.IsDescending(), bind_filters, ReadRuns);
    });
  }

  // Comes before memory_ because the constructor sizes memory_ with file_.max_rows(), which needs
  // file_ to be built already.
  File file_;
  const std::shared_ptr<JobRunRepository> memory_;
};

}  // namespace

std::shared_ptr<JobRunRepository> NewSqliteJobRunRepository(
    std::shared_ptr<HistoryDb> db, size_t max_runs, FileStoreOptions options) {
  return std::make_shared<SqliteJobRunRepo>(std::move(db), max_runs,
                                            std::move(options));
}

}  // namespace ostrel::service
