/*
 * Opens the SQLite file that keeps the history, brings its schema up to date and falls back to
 * memory when that fails. Open goes through a fixed order: folder, lock, writing connection with
 * its migrations, reading connection. A damaged file is put aside and replaced once; any other
 * failure leaves the file in place. Each path returns an object, and Info tells whether it works
 * on disk and, if not, the first error. Triggers in the schema keep the row counts of events and
 * runs as rows come and go.
 */
#include "service/repositories/history_db.h"

#include <fmt/chrono.h>
#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <system_error>
#include <utility>

#include "base/print.h"
#include "platform/folders.h"

namespace ostrel::service {
namespace {

namespace fs = std::filesystem;

// Each step takes the schema from the version before it to its own.
constexpr const char* kMigrations[] = {
    // 1
    R"sql(
CREATE TABLE events(
  seq INTEGER PRIMARY KEY,
  event_id TEXT NOT NULL,
  name INTEGER NOT NULL,
  adapter_id TEXT NOT NULL,
  adapter_name TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  data_kind INTEGER NOT NULL,
  data TEXT);
CREATE INDEX events_time ON events(created_at);
CREATE INDEX events_adapter ON events(adapter_id, created_at);
CREATE INDEX events_name ON events(name, created_at);
CREATE INDEX events_adapter_name ON events(adapter_id, name, created_at);
CREATE INDEX events_id ON events(event_id);
CREATE TABLE runs(
  seq INTEGER PRIMARY KEY,
  run_id TEXT NOT NULL UNIQUE,
  job_id TEXT NOT NULL,
  adapter_id TEXT NOT NULL,
  status INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  body TEXT NOT NULL);
CREATE INDEX runs_time ON runs(created_at);
CREATE INDEX runs_adapter ON runs(adapter_id, created_at);
CREATE INDEX runs_job ON runs(job_id, created_at);
CREATE TABLE jobs(
  seq INTEGER PRIMARY KEY,
  job_id TEXT NOT NULL UNIQUE,
  body TEXT NOT NULL);
CREATE TABLE adapter_ids(
  name TEXT PRIMARY KEY,
  adapter_id TEXT NOT NULL) WITHOUT ROWID;
)sql",
    // 2
    R"sql(
CREATE INDEX runs_scan ON runs(created_at, run_id);
CREATE TABLE event_counts(
  adapter_id TEXT NOT NULL,
  name INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY(adapter_id, name)) WITHOUT ROWID;
INSERT INTO event_counts
  SELECT adapter_id, name, COUNT(*) FROM events GROUP BY adapter_id, name;
CREATE TRIGGER events_counted AFTER INSERT ON events BEGIN
  INSERT INTO event_counts VALUES(new.adapter_id, new.name, 1)
    ON CONFLICT(adapter_id, name) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER events_uncounted AFTER DELETE ON events BEGIN
  UPDATE event_counts SET n = n - 1
    WHERE adapter_id = old.adapter_id AND name = old.name;
  DELETE FROM event_counts
    WHERE adapter_id = old.adapter_id AND name = old.name AND n <= 0;
END;
CREATE TABLE run_counts(
  adapter_id TEXT NOT NULL,
  job_id TEXT NOT NULL,
  status INTEGER NOT NULL,
  n INTEGER NOT NULL,
  PRIMARY KEY(adapter_id, job_id, status)) WITHOUT ROWID;
INSERT INTO run_counts
  SELECT adapter_id, job_id, status, COUNT(*) FROM runs
    GROUP BY adapter_id, job_id, status;
CREATE TRIGGER runs_counted AFTER INSERT ON runs BEGIN
  INSERT INTO run_counts VALUES(new.adapter_id, new.job_id, new.status, 1)
    ON CONFLICT(adapter_id, job_id, status) DO UPDATE SET n = n + 1;
END;
CREATE TRIGGER runs_uncounted AFTER DELETE ON runs BEGIN
  UPDATE run_counts SET n = n - 1
    WHERE adapter_id = old.adapter_id AND job_id = old.job_id
      AND status = old.status;
  DELETE FROM run_counts
    WHERE adapter_id = old.adapter_id AND job_id = old.job_id
      AND status = old.status AND n <= 0;
END;
CREATE TRIGGER runs_recounted AFTER UPDATE OF adapter_id, job_id, status
    ON runs
    WHEN old.adapter_id IS NOT new.adapter_id OR old.job_id IS NOT new.job_id
      OR old.status IS NOT new.status BEGIN
  UPDATE run_counts SET n = n - 1
    WHERE adapter_id = old.adapter_id AND job_id = old.job_id
      AND status = old.status;
  DELETE FROM run_counts
    WHERE adapter_id = old.adapter_id AND job_id = old.job_id
      AND status = old.status AND n <= 0;
  INSERT INTO run_counts VALUES(new.adapter_id, new.job_id, new.status, 1)
    ON CONFLICT(adapter_id, job_id, status) DO UPDATE SET n = n + 1;
END;
)sql",
};
// Step n sits at index n - 1, so a schema change is a new entry at the end together with a higher
// kHistorySchemaVersion; the build stops when the two differ. Changing an existing entry would not
// reach files that are already past it.
static_assert(std::size(kMigrations) == kHistorySchemaVersion);

// "20261216T150212Z": the time a damaged file was put aside.
std::string AsideStamp() {
  const std::time_t now =
      std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  return fmt::format("{:%Y%m%dT%H%M%SZ}", fmt::gmtime(now));
}

// Only these codes let Open move the file away. Failures such as a missing right or a newer schema
// say nothing against its content, so the file stays where it is.
bool IsDamaged(int code) {
  return code == SQLITE_NOTADB || code == SQLITE_CORRUPT;
}

// Moves the file and its log aside; the names are free, the stamp has
// seconds, and a name that is taken gets a number.
Result<fs::path> MoveAside(const fs::path& path) {
  const std::string stamp = AsideStamp();
  fs::path aside = path;
  aside += ".corrupt-" + stamp;
  std::error_code ec;
  // The second file of the same second gets "-2", the next "-3". If exists() itself fails it gives
  // false, which ends the loop and leaves the rename to report the trouble.
  for (int n = 2; fs::exists(aside, ec); ++n) {
    aside = path;
    aside += ".corrupt-" + stamp + "-" + std::to_string(n);
  }
  fs::rename(path, aside, ec);
  if (ec) {
    return Fail("Could not move {} aside: {}", path.string(), ec.message());
  }
  // SQLite finds the log by the database's name plus a suffix. Moved under the new name, the log
  // stays with its file, and a new database at the old path does not meet a foreign log.
  for (const char* suffix : {"-wal", "-shm"}) {
    fs::path from = path;
    from += suffix;
    if (!fs::exists(from, ec)) continue;
    fs::path to = aside;
    to += suffix;
    fs::rename(from, to, ec);
  }
  return aside;
}

// Opens the file and brings its schema up to date; the code of the failure
// says what went wrong.
Result<std::unique_ptr<sqlite::Database>> OpenFile(
    const HistoryOptions& options, int* code) {
  *code = 0;
  // Creates the file when there is none; its user_version is then 0, and the migration below runs
  // every step.
  auto db = sqlite::Database::Open(options.path, /*create=*/true);
  if (!db) {
    *code = SQLITE_CANTOPEN;
    return Fail(db.error());
  }
  sqlite::Database& d = **db;
  // Makes sure that a failure leaves a code other than 0, even when the connection has none to
  // give.
  auto failed = [&](const Error& error) {
    *code = d.LastCode() != 0 ? d.LastCode() : SQLITE_ERROR;
    return Fail(error);
  };
  // A file that is not a database shows here, at its first read.
  Result<int64_t> version = d.QueryInt("PRAGMA user_version");
  if (!version) return failed(version.error());
  // Tested before anything is changed in the file. SQLITE_ERROR does not count as damage, so Open
  // leaves the newer file untouched and goes on in memory.
  if (*version > kHistorySchemaVersion) {
    *code = SQLITE_ERROR;
    return Fail(
        "The history database {} was written by a newer version of the "
        "program (schema {}, this one knows {})",
        options.path.string(), *version, kHistorySchemaVersion);
  }
  Result<sqlite::Statement> wal = d.Prepare("PRAGMA journal_mode=WAL");
  if (!wal) return failed(wal.error());
  Result<bool> row = wal->Step();
  if (!row) return failed(row.error());
  if (!*row || wal->Text(0) != "wal") {
    *code = SQLITE_ERROR;
    return Fail("The history database {} cannot keep a write-ahead log",
                options.path.string());
  }
  // Until it is reset the statement stands on its row and counts as active; it should not reach
  // into the migration's transactions.
  wal->Reset();
  // These settings belong to the connection, not to the file, so they are made at each open. With
  // a write-ahead log, synchronous=NORMAL may lose the last commits in a power cut but keeps the
  // file consistent. The timeout is in milliseconds.
  for (const char* pragma :
       {"PRAGMA synchronous=NORMAL", "PRAGMA busy_timeout=2000",
        "PRAGMA foreign_keys=OFF", "PRAGMA temp_store=MEMORY"}) {
    if (Status s = d.Exec(pragma); !s) return failed(s.error());
  }
  // Caps the size of the file; once it is reached, writes that need a new page fail. Zero or less
  // leaves SQLite's own limit.
  if (options.max_pages > 0) {
    if (Status s =
            d.Exec(fmt::format("PRAGMA max_page_count={}", options.max_pages));
        !s) {
      return failed(s.error());
    }
  }
  if (Status s = MigrateHistory(d, kHistorySchemaVersion); !s) {
    return failed(s.error());
  }
  return db;
}

}  // namespace

// `version` must not exceed the number of entries in kMigrations. A file already at that version
// or past it is left as it is.
Status MigrateHistory(sqlite::Database& db, int version) {
  Result<int64_t> current = db.QueryInt("PRAGMA user_version");
  if (!current) return Fail(current.error());
  // A new file (0) brought to version 2 runs entries 0 and 1; a file at version 1 runs entry 1
  // only.
  for (int64_t step = *current + 1; step <= version; ++step) {
    sqlite::Transaction transaction(db);
    if (Status s = transaction.Begin(); !s) return s;
    if (Status s = db.Exec(kMigrations[step - 1]); !s) {
      return Fail(s.error().Wrap("History schema {}: {{}}", step));
    }
    if (Status s = db.Exec(fmt::format("PRAGMA user_version={}", step)); !s) {
      return s;
    }
    if (Status s = transaction.Commit(); !s) return s;
  }
  return Ok();
}

std::shared_ptr<HistoryDb> HistoryDb::Open(const HistoryOptions& options) {
  std::shared_ptr<HistoryDb> history(new HistoryDb());
  history->path_ = options.path;
  const fs::path folder = options.path.parent_path();
  // A bare file name has no parent folder, and there is nothing to create.
  if (!folder.empty()) {
    if (Status made = platform::MakePrivateFolders(folder); !made) {
      history->GoOnInMemory(made.error());
      return history;
    }
  }
  // The lock is a file of its own, "history.db.lock" for "history.db", so moving a damaged
  // database aside does not carry the lock away.
  fs::path lock_path = options.path;
  lock_path += ".lock";
  auto lock = platform::LockFile(lock_path);
  if (!lock) {
    if (lock.error().failure == platform::LockFailure::kHeld) {
      history->GoOnInMemory(Error(fmt::format(
          "The history database {} is in use by another Ostrel Desktop",
          options.path.string())));
    } else {
      history->GoOnInMemory(lock.error().error);
    }
    return history;
  }
  // Taken before the file is opened, so that no second program migrates it or moves it at the same
  // time. It stays with the object even when a later step falls back to memory.
  history->lock_ = std::move(*lock);

  int code = 0;
  auto db = OpenFile(options, &code);
  if (!db && IsDamaged(code)) {
    auto aside = MoveAside(options.path);
    if (!aside) {
      history->GoOnInMemory(aside.error());
      return history;
    }
    StandardLog(fmt::format(
        "The history database {} could not be read ({}); it was moved to {} "
        "and a new one was started",
        options.path.string(), db.error().message(), aside->string()));
    // One retry only: a second failure, damage included, ends in memory below.
    db = OpenFile(options, &code);
  }
  if (!db) {
    history->GoOnInMemory(db.error());
    return history;
  }
  // Comes after OpenFile because the reader does not create the file and expects the finished
  // schema.
  auto reader = history->OpenReader();
  if (!reader) {
    history->GoOnInMemory(reader.error());
    return history;
  }
  // Both connections are stored only once both are open, so either both are set or both are null.
  history->reader_ = std::move(*reader);
  history->db_ = std::move(*db);
  history->on_disk_ = true;
  return history;
}

// The path must already hold a database. The map covers up to 256 MiB of the file; a negative
// cache size counts KiB, so -8192 is 8 MiB.
Result<std::unique_ptr<sqlite::Database>> HistoryDb::OpenReader() const {
  auto reader = sqlite::Database::Open(path_, /*create=*/false);
  if (!reader) return Fail(reader.error());
  // Pages read rows from all over the file: mapped, they are read without
  // a system call each, and a larger cache keeps the indexes' upper pages.
  for (const char* pragma :
       {"PRAGMA busy_timeout=2000", "PRAGMA mmap_size=268435456",
        "PRAGMA cache_size=-8192"}) {
    if (Status s = (*reader)->Exec(pragma); !s) return Fail(s.error());
  }
  return reader;
}

HistoryDb::~HistoryDb() {
  {
    // The reader closes first, since a truncating checkpoint cannot finish while another
    // connection still reads from the log.
    std::lock_guard lock(read_mutex_);
    if (reader_) reader_->Close();
  }
  std::lock_guard lock(mutex_);
  // Null when the history never got to disk. The checkpoint's result is ignored: a log left behind
  // is picked up by SQLite at the next open.
  if (db_) {
    // Folds the log into the file, so that the next start reads little.
    (void)db_->Exec("PRAGMA wal_checkpoint(TRUNCATE)");
    db_->Close();
  }
}

HistoryInfo HistoryDb::Info() const {
  // Has its own mutex, so asking for the state does not wait for the ones that guard the
  // connections.
  std::lock_guard lock(info_mutex_);
  return HistoryInfo{.path = path_.string(),
                     .state = on_disk_ ? "disk" : "memory",
                     .error = error_};
}

void HistoryDb::GoOnInMemory(const Error& error) {
  {
    std::lock_guard lock(info_mutex_);
    // The first error stays the reported one. Later failures return here, so a run of failed
    // writes gives one log line, not one each.
    if (!error_.empty()) return;
    error_ = error.message();
    on_disk_ = false;
  }
  StandardLog(
      fmt::format("{}; history is kept in memory until the program "
                  "ends",
                  error.message()));
}

// Once Open has returned, nothing here sets on_disk_ back to true, so one failed write ends the
// disk state for good. The connections stay open until the destructor closes them.
void HistoryDb::WriteFailed(const Error& error) { GoOnInMemory(error); }

}  // namespace ostrel::service
