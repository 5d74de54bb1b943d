// The history database: one SQLite file that keeps the service's events,
// job runs, jobs and reader IDs across restarts.
//
// The file is written through one connection by one writer at a time, in
// WAL mode with synchronous=NORMAL: a commit costs a write to the log, not a
// flush to the disk, and a crash of the process loses nothing committed.
// Reads go through a second connection, beside the writer. A
// lock file beside the database keeps a second process away from it.
//
// Opening never fails. When the file cannot be used the history goes on in
// memory, and Info() says why:
// - a file that is not a database, or a damaged one, is moved aside to
//   "<name>.corrupt-<UTC time>" and a new one is started;
// - a file held by another process, a folder that cannot be written, a
//   schema of a newer version: the file is left as it is.
// A write that fails later (a full disk, say) is logged once and the
// history goes on in memory from then on.
#ifndef OSTREL_SERVICE_REPOSITORIES_HISTORY_DB_H_
#define OSTREL_SERVICE_REPOSITORIES_HISTORY_DB_H_

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "base/result.h"
#include "platform/file_lock.h"
#include "service/models/app_info.h"
#include "service/repositories/sqlite.h"

namespace ostrel::service {

struct HistoryOptions {
  std::filesystem::path path;
  // Caps the file at this many pages (0: no cap), as a full disk would.
  int64_t max_pages = 0;
};

// The schema version this code writes. Versions:
// 1. events, runs, jobs and reader IDs, each with the indexes of its lists;
// 2. a scan index of the runs in (creation time, ID) order, and the counts
//    of events and runs per filter, kept by triggers.
inline constexpr int kHistorySchemaVersion = 2;

// Brings the schema of `db` from its version up to `version`, one step per
// version, each in a transaction of its own.
Status MigrateHistory(sqlite::Database& db, int version);

class HistoryDb {
 public:
  static std::shared_ptr<HistoryDb> Open(const HistoryOptions& options);
  ~HistoryDb();

  // History goes to the file.
  bool OnDisk() const { return on_disk_.load(); }
  HistoryInfo Info() const;

  // Runs `work` with the connection, one caller at a time. Only while
  // OnDisk().
  template <typename Work>
  auto Use(Work&& work) {
    std::lock_guard lock(mutex_);
    return work(*db_);
  }

  // Runs `work` with the connection that reads: reads go on beside the
  // writer, which they never hold up, and see every write committed before
  // they began. Only while OnDisk().
  template <typename Work>
  auto Read(Work&& work) {
    std::lock_guard lock(read_mutex_);
    return work(*reader_);
  }

  // A connection of the caller's own that reads the file, for a long read
  // that should hold up neither the writer nor the other readers.
  Result<std::unique_ptr<sqlite::Database>> OpenReader() const;

  // A write to the file failed: logged once, and the history goes on in
  // memory from now on.
  void WriteFailed(const Error& error);

 private:
  HistoryDb() = default;
  void GoOnInMemory(const Error& error);

  std::filesystem::path path_;
  std::unique_ptr<platform::FileLock> lock_;
  std::mutex mutex_;
  std::unique_ptr<sqlite::Database> db_;
  std::mutex read_mutex_;
  std::unique_ptr<sqlite::Database> reader_;
  std::atomic<bool> on_disk_{false};
  mutable std::mutex info_mutex_;
  std::string error_;
};

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_HISTORY_DB_H_
