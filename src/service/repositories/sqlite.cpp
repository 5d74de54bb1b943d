/*
 * Wraps the SQLite C API so that destructors free the handles and failures come back as results. A
 * Database prepares statements, and each keeps a pointer to it through which a failed step builds
 * its error. Callers bind values, then Step while it gives true, reading columns of the current
 * row, or Run to the end. The connection is opened without SQLite's own mutex, so two threads must
 * not use it at once.
 */
#include "service/repositories/sqlite.h"

#include <sqlite3.h>

#include <utility>

namespace ostrel::service::sqlite {

// The source is left with null, so only one object finalizes the statement.
Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    owner_ = std::exchange(other.owner_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Statement& Statement::Bind(int index, int64_t value) {
  sqlite3_bind_int64(stmt_, index, value);
  return *this;
}

Statement& Statement::Bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text before returning, so the view need not outlive the
  // call.
  sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT,
                      SQLITE_UTF8);
  return *this;
}

Statement& Statement::BindBlob(int index, std::string_view bytes) {
  sqlite3_bind_blob64(stmt_, index, bytes.data(), bytes.size(),
                      SQLITE_TRANSIENT);
  return *this;
}

Statement& Statement::BindNull(int index) {
  sqlite3_bind_null(stmt_, index);
  return *this;
}

Result<bool> Statement::Step() {
  const int code = sqlite3_step(stmt_);
  if (code == SQLITE_ROW) return true;
  if (code == SQLITE_DONE) return false;
  // The message is read before the reset, as the connection holds only that of its latest call.
  Error error = owner_->ErrorOf("step", code);
  sqlite3_reset(stmt_);
  return Fail(std::move(error));
}

Status Statement::Run() {
  // Rows are stepped over unread. After a failure the bindings stay, as Step only resets.
  for (;;) {
    Result<bool> row = Step();
    if (!row) return Fail(row.error());
    if (!*row) break;
  }
  Reset();
  return Ok();
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // A reset alone keeps the bound values, which would then carry over into the next use.
  sqlite3_clear_bindings(stmt_);
}

int64_t Statement::Int(int column) const {
  return sqlite3_column_int64(stmt_, column);
}

std::string_view Statement::Text(int column) const {
  const auto* text =
      reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  if (text == nullptr) return {};
  // The length is asked for after the text, since fetching it may convert the value and change its
  // size. The view lasts until the next step or reset.
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

std::string_view Statement::Blob(int column) const {
  const auto* bytes =
      static_cast<const char*>(sqlite3_column_blob(stmt_, column));
  // SQLite gives a null pointer for an empty blob as well as for NULL; IsNull tells them apart.
  if (bytes == nullptr) return {};
  return {bytes, static_cast<size_t>(sqlite3_column_bytes(stmt_, column))};
}

bool Statement::IsNull(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

Database::~Database() { Close(); }

void Database::Close() {
  // Cached statements are finalized while the connection is still open, and pointers from Cached
  // end here.
  cached_.clear();
  if (db_ != nullptr) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<std::unique_ptr<Database>> Database::Open(
    const std::filesystem::path& path, bool create) {
  auto db = std::make_unique<Database>();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
  if (create) flags |= SQLITE_OPEN_CREATE;
  // SQLite takes UTF-8 file names on every platform.
  const std::u8string name = path.u8string();
  const int code = sqlite3_open_v2(reinterpret_cast<const char*>(name.c_str()),
                                   &db->db_, flags, nullptr);
  if (code != SQLITE_OK) {
    // A failed open usually still leaves a handle, which supplies the message and is closed as
    // `db` goes.
    Error error = db->ErrorOf("open", code);
    return Fail(std::move(error));
  }
  sqlite3_extended_result_codes(db->db_, 1);
  return db;
}

Error Database::ErrorOf(std::string_view what, int code) {
  // The low byte is the primary code: extended code 2067 is kept as 19.
  last_code_ = code & 0xff;
  const char* text =
      db_ != nullptr ? sqlite3_errmsg(db_) : sqlite3_errstr(code);
  return Error(fmt::format("SQLite {} failed: {} ({})", what, text, code));
}

Status Database::Exec(const std::string& sql) {
  char* message = nullptr;
  const int code = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &message);
  if (message != nullptr) sqlite3_free(message);
  if (code != SQLITE_OK) return Fail(ErrorOf("exec", code));
  return Ok();
}

Result<Statement> Database::Prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The length is passed, so `sql` needs no terminator; only its first statement is compiled.
  const int code = sqlite3_prepare_v2(
      db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (code != SQLITE_OK) return Fail(ErrorOf("prepare", code));
  return Statement(this, stmt);
}

Result<Statement*> Database::Cached(const char* sql) {
  auto it = cached_.find(sql);
  if (it == cached_.end()) {
    Result<Statement> prepared = Prepare(sql);
    if (!prepared) return Fail(prepared.error());
    it = cached_.emplace(sql, std::move(*prepared)).first;
  } else {
    // The same statement is handed out again, so an earlier use of it must be over by now.
    it->second.Reset();
  }
  return &it->second;
}

Result<int64_t> Database::QueryInt(const std::string& sql) {
  Result<Statement> statement = Prepare(sql);
  if (!statement) return Fail(statement.error());
  Result<bool> row = statement->Step();
  if (!row) return Fail(row.error());
  // No row and a NULL both give 0.
  return *row ? statement->Int(0) : 0;
}

int64_t Database::Changes() const { return sqlite3_changes64(db_); }

int64_t Database::LastInsertRowid() const {
  return sqlite3_last_insert_rowid(db_);
}

Transaction::~Transaction() {
  if (open_) (void)db_.Exec("ROLLBACK");
}

Status Transaction::Begin() {
  // IMMEDIATE takes the write lock now, so a busy database fails here and not at a later write.
  if (Status s = db_.Exec("BEGIN IMMEDIATE"); !s) return s;
  open_ = true;
  return Ok();
}

Status Transaction::Commit() {
  if (Status s = db_.Exec("COMMIT"); !s) return s;
  // After a failed COMMIT `open_` stays true, and the destructor rolls back.
  open_ = false;
  return Ok();
}

}  // namespace ostrel::service::sqlite
