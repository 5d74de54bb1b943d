// The stores of the service's history kept in the history database: events,
// job runs, jobs and reader IDs, behind the interfaces of the in-memory
// stores and with the same answers.
//
// Events and runs are written to the file, and each store keeps in memory
// where every stored row stands in the lists that pages read, and its
// newest rows (see PageIndex): a page at any offset costs the page, the
// first pages cost what the in-memory stores' do. That index is read from
// the file at start, on a thread of its own for a large file; until it is
// read, pages are read from the file alone, the totals from count tables
// that triggers keep. Jobs and reader IDs are few: they are read once at
// start and served from memory, and every change is written through to the
// file.
//
// Once the database goes on in memory (see HistoryDb) every store goes on
// with an in-memory store of its own: what was written to the file stays
// there for the next start.
#ifndef OSTREL_SERVICE_REPOSITORIES_SQLITE_REPOSITORIES_H_
#define OSTREL_SERVICE_REPOSITORIES_SQLITE_REPOSITORIES_H_

#include <cstddef>
#include <functional>
#include <memory>

#include "service/repositories/adapter_ids.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/history_db.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"

namespace ostrel::service {

struct FileStoreOptions {
  // How many of the newest rows are kept in memory as well; 0: the store's
  // own number.
  size_t recent_rows = 0;
  // A file of at most this many rows is read in before the store is made;
  // a larger one on a thread of its own, while pages are read from the
  // file.
  size_t load_at_once = 20000;
  // Called on the thread that reads the file in: `loading` once it has its
  // view of the file, before it reads, and `ready` once pages are read
  // through the index. For tests.
  std::function<void()> loading = {};
  std::function<void()> ready = {};
};

// Keeps at most `max_events` events (at least one).
std::shared_ptr<EventRepository> NewSqliteEventRepository(
    std::shared_ptr<HistoryDb> db, size_t max_events = kDefaultMaxEvents,
    FileStoreOptions options = {});

// Keeps at most `max_runs` runs (at least one).
std::shared_ptr<JobRunRepository> NewSqliteJobRunRepository(
    std::shared_ptr<HistoryDb> db, size_t max_runs = kDefaultMaxRuns,
    FileStoreOptions options = {});

// The stored jobs come back with their counters, all pending: a reader of
// their adapter's name gets their adapter ID back (see
// NewSqliteAdapterIdRepository), and with it its queue, whose oldest job the
// service then makes active.
std::shared_ptr<JobRepository> NewSqliteJobRepository(
    std::shared_ptr<HistoryDb> db);

std::shared_ptr<AdapterIdRepository> NewSqliteAdapterIdRepository(
    std::shared_ptr<HistoryDb> db);

}  // namespace ostrel::service

#endif  // OSTREL_SERVICE_REPOSITORIES_SQLITE_REPOSITORIES_H_
