#include "service/repositories/sqlite_repositories.h"

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/print.h"
#include "service/models/uuid.h"
#include "service/repositories/history_codec.h"

namespace ostrel::service {
namespace {

using sqlite::Database;
using sqlite::Statement;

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
