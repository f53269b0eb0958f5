#include "tavsrv/Database.h"

#include <sqlite3.h>

#include <set>
#include <unordered_map>
#include <utility>

#include "DatabaseBackends.h"

namespace tavsrv {

namespace {

DbFailure failureOf(int rc) {
  return (rc & 0xFF) == SQLITE_CONSTRAINT ? DbFailure::Constraint : DbFailure::Other;
}

[[noreturn]] void fail(sqlite3* db, int rc, const std::string& what) {
  std::string message = what + ": ";
  message += db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  throw DbError(failureOf(rc), message);
}

// Key locks of SQLite stores: one process owns the file, so they are this
// process's. Keyed by file, so two stores in one process do not wait for each other.
class KeyLocks {
public:
  void lock(const std::string& file, int64_t key) {
    std::unique_lock<std::mutex> hold(mutex_);
    freed_.wait(hold, [&] { return held_.count({file, key}) == 0; });
    held_.emplace(file, key);
  }
  void unlock(const std::string& file, int64_t key) {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      held_.erase({file, key});
    }
    freed_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable freed_;
  std::set<std::pair<std::string, int64_t>> held_;
};

KeyLocks& keyLocks() {
  static KeyLocks locks;
  return locks;
}

class SqliteConnection;

class SqliteStatement : public Statement::Impl {
public:
  SqliteStatement(SqliteConnection* owner, sqlite3_stmt* stmt, bool cached)
      : owner_(owner), stmt_(stmt), cached_(cached) {}
  ~SqliteStatement() override;

  void bindInt(int index, int64_t value) override {
    check(sqlite3_bind_int64(stmt_, index, value));
  }
  void bindReal(int index, double value) override {
    check(sqlite3_bind_double(stmt_, index, value));
  }
  void bindText(int index, const std::string& value) override {
    check(sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()),
                            SQLITE_TRANSIENT));
  }
  void bindNull(int index) override { check(sqlite3_bind_null(stmt_, index)); }
  bool step() override;
  int64_t int64(int column) const override { return sqlite3_column_int64(stmt_, column); }
  double real(int column) const override { return sqlite3_column_double(stmt_, column); }
  std::string text(int column) const override {
    const auto* data = sqlite3_column_text(stmt_, column);
    if (!data)
      return std::string();
    return std::string(reinterpret_cast<const char*>(data),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  std::string_view textView(int column) const override {
    const auto* data = sqlite3_column_text(stmt_, column);
    if (!data)
      return std::string_view();
    return std::string_view(reinterpret_cast<const char*>(data),
                            static_cast<size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  bool isNull(int column) const override {
    return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
  }

private:
  void check(int rc) const;

  SqliteConnection* owner_;
  sqlite3_stmt* stmt_;
  bool cached_;
};

class SqliteConnection : public Connection {
public:
  SqliteConnection(const std::string& path, const ConnectionOptions& options) : path_(path) {
    const int flags =
        (options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) |
        SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      std::string message =
          "open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
      sqlite3_close_v2(db_);
      db_ = nullptr;
      throw DbError(DbFailure::Unavailable, message);
    }
    sqlite3_busy_timeout(db_, options.busyTimeoutMs);
    sqlite3_extended_result_codes(db_, 1);
    // WAL lets readers run beside the writer; FULL syncs the WAL on every commit,
    // so a commit that returned is on disk even if the process is killed right after.
    if (!options.readOnly)
      exec("PRAGMA journal_mode=WAL");
    exec("PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;");
  }

  ~SqliteConnection() override {
    for (auto& entry : cache_)
      sqlite3_finalize(entry.second);
    sqlite3_close_v2(db_);
  }

  Dialect dialect() const override { return Dialect::SQLite; }

  void exec(const std::string& sql) override {
    char* error = nullptr;
    const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
    if (rc != SQLITE_OK) {
      std::string message = "exec: " + std::string(error ? error : sqlite3_errstr(rc));
      sqlite3_free(error);
      throw DbError(failureOf(rc), message);
    }
  }

  Statement prepare(const std::string& sql) override {
    auto found = cache_.find(sql);
    if (found != cache_.end() && !inUse_[found->second]) {
      inUse_[found->second] = true;
      return Statement(std::make_unique<SqliteStatement>(this, found->second, true));
    }
    sqlite3_stmt* stmt = nullptr;
    const int rc =
        sqlite3_prepare_v2(db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr);
    if (rc != SQLITE_OK)
      fail(db_, rc, "prepare: " + sql);
    if (found != cache_.end())  // the cached one is busy
      return Statement(std::make_unique<SqliteStatement>(this, stmt, false));
    cache_.emplace(sql, stmt);
    inUse_[stmt] = true;
    return Statement(std::make_unique<SqliteStatement>(this, stmt, true));
  }

  int64_t lastInsertId() override { return sqlite3_last_insert_rowid(db_); }
  int changes() const override { return sqlite3_changes(db_); }

  // BEGIN IMMEDIATE takes the write lock at once, so a transaction never fails
  // on upgrading a read lock to a write lock.
  // Prepared once like every other statement: the hot calls begin and end a
  // transaction each time, and parsing the words again was a measurable share.
  void beginWrite() override { control("BEGIN IMMEDIATE"); }
  void beginRead() override { control("BEGIN"); }
  void commit() override { control("COMMIT"); }
  void rollback() override { control("ROLLBACK"); }

  void lock(int64_t key) override { keyLocks().lock(path_, key); }
  void unlock(int64_t key) override { keyLocks().unlock(path_, key); }

  int64_t schemaVersion() override { return queryInt("PRAGMA user_version").value_or(0); }
  void setSchemaVersion(int64_t version) override {
    exec("PRAGMA user_version = " + std::to_string(version));
  }
  void continueIdsAfter(const std::string&) override {}

  std::string integrityCheck() override {
    Statement st = prepare("PRAGMA integrity_check");
    if (!st.step())
      return "no answer";
    return st.text(0);
  }

  void recycle() override {
    if (!sqlite3_get_autocommit(db_)) {
      try {
        rollback();
      } catch (const DbError&) {
      }
    }
  }

  sqlite3* handle() const { return db_; }

  void control(const char* sql) {
    Statement st = prepare(sql);
    st.step();
  }
  void release(sqlite3_stmt* stmt) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    inUse_[stmt] = false;
  }

private:
  std::string path_;
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, sqlite3_stmt*> cache_;
  std::unordered_map<sqlite3_stmt*, bool> inUse_;
};

SqliteStatement::~SqliteStatement() {
  if (cached_)
    owner_->release(stmt_);
  else
    sqlite3_finalize(stmt_);
}

void SqliteStatement::check(int rc) const {
  if (rc != SQLITE_OK)
    fail(owner_->handle(), rc, "bind");
}

bool SqliteStatement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW)
    return true;
  if (rc == SQLITE_DONE)
    return false;
  fail(owner_->handle(), rc, std::string("step: ") + sqlite3_sql(stmt_));
}

}  // namespace

std::unique_ptr<Connection> openSqlite(const std::string& path, const ConnectionOptions& options) {
  return std::make_unique<SqliteConnection>(path, options);
}

bool isPostgresUrl(const std::string& location) {
  return location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0;
}

std::unique_ptr<Connection> openConnection(const std::string& location,
                                           const ConnectionOptions& options) {
  if (isPostgresUrl(location))
    return openPostgres(location);
  return openSqlite(location, options);
}

std::string describeLocation(const std::string& location) {
  if (!isPostgresUrl(location))
    return location;
  std::string text = location;
  // postgresql://user:secret@host/...
  const size_t scheme = text.find("://") + 3;
  const size_t at = text.find('@', scheme);
  const size_t slash = text.find('/', scheme);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    const size_t colon = text.find(':', scheme);
    if (colon != std::string::npos && colon < at)
      text.replace(colon + 1, at - colon - 1, "***");
  }
  // ...?password=secret&...
  for (size_t at = text.find("password="); at != std::string::npos;
       at = text.find("password=", at + 1)) {
    const size_t begin = at + 9;
    const size_t end = text.find('&', begin);
    text.replace(begin, (end == std::string::npos ? text.size() : end) - begin, "***");
  }
  return text;
}

// ---- Transaction, KeyLock ----

Transaction::~Transaction() {
  if (done_)
    return;
  try {
    connection_.rollback();
  } catch (const DbError&) {
    // The engine may already have ended the transaction itself.
  }
}

KeyLock::~KeyLock() {
  try {
    connection_.unlock(key_);
  } catch (const DbError&) {
    // A lost PostgreSQL connection took its locks with it.
  }
}

// ---- ConnectionPool ----

ConnectionPool::ConnectionPool(const std::string& location, int size,
                               const ConnectionOptions& options)
    : location_(location) {
  if (size < 1)
    size = 1;
  for (int i = 0; i < size; ++i) {
    all_.push_back(openConnection(location, options));
    free_.push_back(all_.back().get());
  }
}

ConnectionPool::~ConnectionPool() = default;

ConnectionPool::Lease::~Lease() {
  if (connection_)
    pool_->giveBack(connection_);
}

ConnectionPool::Lease ConnectionPool::acquire() {
  std::unique_lock<std::mutex> lock(mutex_);
  available_.wait(lock, [this] { return !free_.empty(); });
  Connection* connection = free_.back();
  free_.pop_back();
  return Lease(this, connection);
}

void ConnectionPool::giveBack(Connection* connection) {
  connection->recycle();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(connection);
  }
  available_.notify_one();
}

}  // namespace tavsrv
