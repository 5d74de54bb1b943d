// The stores of the service's history kept in the history database: events,
// job runs, jobs and reader IDs, behind the interfaces of the in-memory
// stores and with the same answers.
//
// Events and runs are read from the file page by page, through indexes; the
// totals of the list queries come from count tables that triggers keep, so
// that a page costs the page however many rows are stored. Jobs and reader
// IDs are few: they are read once at start and served from memory, and
// every change is written through to the file.
//
// Once the database goes on in memory (see HistoryDb) every store goes on
// with an in-memory store of its own: what was written to the file stays
// there for the next start.
#ifndef OSTREL_SERVICE_REPOSITORIES_SQLITE_REPOSITORIES_H_
#define OSTREL_SERVICE_REPOSITORIES_SQLITE_REPOSITORIES_H_

#include <cstddef>
#include <memory>

#include "service/repositories/adapter_ids.h"
#include "service/repositories/event_repository.h"
#include "service/repositories/history_db.h"
#include "service/repositories/job_repository.h"
#include "service/repositories/job_run_repository.h"

namespace ostrel::service {

// Keeps at most `max_events` events (at least one).
std::shared_ptr<EventRepository> NewSqliteEventRepository(
    std::shared_ptr<HistoryDb> db, size_t max_events = kDefaultMaxEvents);

// Keeps at most `max_runs` runs (at least one).
std::shared_ptr<JobRunRepository> NewSqliteJobRunRepository(
    std::shared_ptr<HistoryDb> db, size_t max_runs = kDefaultMaxRuns);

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
