// A thin owner of SQLite's C handles: a database connection, its prepared
// statements and a transaction, each closed or finished by its destructor.
// Failures come back as errors carrying SQLite's own text and code.
#ifndef OSTREL_SERVICE_REPOSITORIES_SQLITE_H_
#define OSTREL_SERVICE_REPOSITORIES_SQLITE_H_

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace ostrel::service::sqlite {

class Statement {
 public:
  Statement() = default;
  Statement(class Database* owner, sqlite3_stmt* stmt)
      : owner_(owner), stmt_(stmt) {}
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters count from 1, as in SQL.
  Statement& Bind(int index, int64_t value);
  Statement& Bind(int index, std::string_view text);
  Statement& BindNull(int index);
  // Bytes kept as they are, as a BLOB.
  Statement& BindBlob(int index, std::string_view bytes);

  // One step: true while a row is there, false once the statement is done.
  Result<bool> Step();
  // Steps to the end, for statements that return no rows.
  Status Run();
  // Back to the first step, parameters cleared.
  void Reset();

  int64_t Int(int column) const;
  std::string_view Text(int column) const;
  // The column's bytes, of a BLOB or a text.
  std::string_view Blob(int column) const;
  bool IsNull(int column) const;

 private:
  class Database* owner_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

class Database {
 public:
  Database() = default;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;
  ~Database();

  // Opens, or creates when `create`, the database file at `path`.
  static Result<std::unique_ptr<Database>> Open(
      const std::filesystem::path& path, bool create);

  bool IsOpen() const { return db_ != nullptr; }
  Status Exec(const std::string& sql);
  Result<Statement> Prepare(std::string_view sql);
  // A statement prepared once and kept for the life of the connection,
  // reset and with its parameters cleared. `sql` must outlive the
  // connection (a literal).
  Result<Statement*> Cached(const char* sql);
  // The single integer a query such as "PRAGMA user_version" returns.
  Result<int64_t> QueryInt(const std::string& sql);
  // Rows changed by the last statement.
  int64_t Changes() const;
  // The rowid of the row the last INSERT added.
  int64_t LastInsertRowid() const;
  // The primary code (SQLITE_FULL, SQLITE_CORRUPT, ...) of the last
  // failure on the connection; 0 when none.
  int LastCode() const { return last_code_; }
  void ClearCode() { last_code_ = 0; }
  void Close();

 private:
  friend class Statement;
  Error ErrorOf(std::string_view what, int code);

  sqlite3* db_ = nullptr;
  int last_code_ = 0;
  // By the address of their SQL text.
  std::map<const char*, Statement> cached_;
};

// BEGIN IMMEDIATE: the write lock is taken at once, so that the transaction
// never has to give way half done. Rolled back unless committed.
class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction();

  Status Begin();
  Status Commit();

 private:
  Database& db_;
  bool open_ = false;
};

// A read transaction: the statements run in it see one state of the file,
// whatever the writer commits meanwhile.
// One transaction also takes the file's locks once for all its reads.
class Snapshot {
 public:
  explicit Snapshot(Database& db) : db_(db), open_(Run(db, "BEGIN")) {}
  Snapshot(const Snapshot&) = delete;
  Snapshot& operator=(const Snapshot&) = delete;
  ~Snapshot() {
    if (open_) (void)Run(db_, "COMMIT");
  }

 private:
  static bool Run(Database& db, const char* sql) {
    Result<Statement*> statement = db.Cached(sql);
    return statement && (*statement)->Run().has_value();
  }

  Database& db_;
  bool open_;
};

}  // namespace ostrel::service::sqlite

#endif  // OSTREL_SERVICE_REPOSITORIES_SQLITE_H_
