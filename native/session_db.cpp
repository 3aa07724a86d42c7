#include "session_db.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include <sqlite3.h>

#include "util/files.h"
#include "util/paths.h"
#include "util/time.h"

namespace lumivane {
namespace {

// Large pages: every save rewrites the snapshot row, megabytes long, and with small pages that
// write is thousands of page reads and writes and log frames. The page size takes effect only when
// the file is created; an existing database keeps its own.
constexpr const char* kSchema =
    "PRAGMA page_size=65536;"
    "PRAGMA journal_mode=WAL;"
    "PRAGMA synchronous=FULL;"
    "CREATE TABLE IF NOT EXISTS investigation_sessions ("
    "id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS workspace_meta ("
    "key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS workspace_snapshot ("
    "id INTEGER PRIMARY KEY CHECK (id = 1), payload TEXT NOT NULL, updated_at TEXT NOT NULL);";

constexpr const char* kActiveKey = "activeSessionId";

constexpr const char* kUpsertSession =
    "INSERT INTO investigation_sessions (id, payload, updated_at) VALUES (?1, ?2, ?3)\n"
    "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, updated_at = excluded.updated_at";
constexpr const char* kInsertSession =
    "INSERT INTO investigation_sessions (id, payload, updated_at) VALUES (?1, ?2, ?3)";
constexpr const char* kUpsertActive =
    "INSERT INTO workspace_meta (key, value) VALUES (?1, ?2)\n"
    "ON CONFLICT(key) DO UPDATE SET value = excluded.value";
constexpr const char* kInsertActive = "INSERT INTO workspace_meta (key, value) VALUES (?1, ?2)";
constexpr const char* kDeleteActive = "DELETE FROM workspace_meta WHERE key = ?1";
constexpr const char* kSaveSnapshot =
    "INSERT INTO workspace_snapshot (id, payload, updated_at) VALUES (1, ?1, ?2)\n"
    "ON CONFLICT(id) DO UPDATE SET payload = excluded.payload, updated_at = excluded.updated_at";

Error db_error(sqlite3* db) { return fail(sqlite3_errmsg(db)); }

// Checkpoints: copying the write-ahead log back into the database file costs as much as the
// write itself, so it never runs in a call of the page. No connection checkpoints when it
// commits or closes; after each commit a thread of its own copies the log back and empties it
// while the analyst goes on. It never waits: should a reader or writer be busy, it copies what it
// can and the next commit asks again. An empty log also keeps the next start's first opening
// from reading megabytes of log to rebuild its index.
struct CheckpointQueue {
  std::mutex mutex;
  std::set<std::string> pending;  // database paths
  bool running = false;
};

CheckpointQueue& checkpoint_queue() {
  static auto* queue = new CheckpointQueue;  // never destroyed: the thread may outlive main
  return *queue;
}

void checkpoint_now(const std::string& path) {
  sqlite3* db = nullptr;
  // No SQLITE_OPEN_CREATE: a database that has gone meanwhile is not made anew.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // A connection meets the log only once it reads: before that it has nothing to checkpoint.
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
    // No busy handler: where a truncating checkpoint would have to wait, it copies what no
    // reader still needs, as a passive one does, and returns busy; it is tried again a few times
    // while the store's calls, which come a few hundred milliseconds apart, leave the log alone.
    for (int attempt = 0; attempt < 20; ++attempt) {
      if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr) != SQLITE_BUSY) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }
  sqlite3_close_v2(db);
}

void drain_checkpoints() {
  CheckpointQueue& q = checkpoint_queue();
  std::unique_lock lock(q.mutex);
  while (!q.pending.empty()) {
    std::string path = std::move(q.pending.extract(q.pending.begin()).value());
    lock.unlock();
    checkpoint_now(path);
    lock.lock();
  }
  q.running = false;
}

void request_checkpoint(std::string path) {
  CheckpointQueue& q = checkpoint_queue();
  {
    std::lock_guard lock(q.mutex);
    q.pending.insert(std::move(path));
    if (q.running) return;
    q.running = true;
  }
  try {
    std::thread(drain_checkpoints).detach();
  } catch (const std::system_error&) {
    drain_checkpoints();  // no thread to be had: better late on this path than a log that grows
  }
}

int on_wal_commit(void*, sqlite3* db, const char* schema, int frames) {
  if (frames > 0)
    if (const char* file = sqlite3_db_filename(db, schema)) request_checkpoint(file);
  return SQLITE_OK;
}

// One prepared statement with its texts bound in order (?1, ?2, ...). The texts are bound in
// place, not copied (a snapshot runs to megabytes), so they must outlive the statement: use it
// within the expression that makes it, or bind only texts that live longer.
class Statement {
 public:
  Statement(sqlite3* db, const char* sql, std::initializer_list<std::string_view> params)
      : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) {
      error_ = sqlite3_errmsg(db);
      return;
    }
    int i = 1;
    for (std::string_view p : params) {
      if (sqlite3_bind_text(stmt_, i++, p.data(), static_cast<int>(p.size()), SQLITE_STATIC) !=
          SQLITE_OK) {
        error_ = sqlite3_errmsg(db);
        return;
      }
    }
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // True while a row is ready; false at the end.
  Result<bool> step() {
    if (error_) return fail(*error_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return db_error(db_);
  }
  Status run() {
    LV_ASSIGN(bool row, step());
    (void)row;
    return {};
  }
  // The column's text in SQLite's own buffer, valid until the next step.
  Result<std::string_view> view(int column) {
    const unsigned char* p = sqlite3_column_text(stmt_, column);
    if (!p) {
      if (sqlite3_errcode(db_) == SQLITE_NOMEM) return db_error(db_);
      return std::string_view();
    }
    return std::string_view(reinterpret_cast<const char*>(p),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  }
  Result<std::string> text(int column) {
    LV_ASSIGN(std::string_view v, view(column));
    return std::string(v);
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<std::string> error_;
};

template <class F>
auto with_connection(F&& f) -> decltype(f(std::declval<SessionDb&>())) {
  LV_ASSIGN(SessionDb db, SessionDb::open());
  return f(db);
}

}  // namespace

void SessionDb::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Result<SessionDb> SessionDb::open() {
  LV_ASSIGN(std::filesystem::path dir, lumivane_dir());
  const auto path = dir / "workspace.db";
  LV_TRY(ensure_dir(path));
  // Owner-only before SQLite sees it: SQLite gives the write-ahead log and shared-memory files it
  // creates the database file's mode, and reuses those it finds, so all three are narrowed (or
  // the database created 0600) first; then no sidecar is ever readable by others.
  if (!path_exists(path)) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return fail(os_error_text(errno));
    ::close(fd);
  }
  LV_TRY(set_private_permissions(path));
  LV_TRY(set_private_permissions(path.string() + "-wal"));
  LV_TRY(set_private_permissions(path.string() + "-shm"));
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                               SQLITE_OPEN_NOMUTEX,
                           nullptr);
  SessionDb db(raw);
  if (rc != SQLITE_OK) {
    if (!raw) return fail(sqlite3_errstr(rc));
    return db_error(raw);
  }
  sqlite3_busy_timeout(raw, 5000);
  sqlite3_db_config(raw, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_wal_hook(raw, on_wal_commit, nullptr);  // in place of the automatic checkpoint
  LV_TRY(db.exec(kSchema));
  LV_TRY(set_private_permissions(path));
  return db;
}

Status SessionDb::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(db_.get(), sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string text = message ? message : sqlite3_errmsg(db_.get());
    sqlite3_free(message);
    return fail(text);
  }
  return {};
}

Status SessionDb::upsert_session(const std::string& id, const std::string& payload) {
  return Statement(db_.get(), kUpsertSession, {id, payload, now_rfc3339_utc()}).run();
}

Status SessionDb::delete_session(const std::string& id) {
  return Statement(db_.get(), "DELETE FROM investigation_sessions WHERE id = ?1", {id}).run();
}

Result<std::vector<SessionRow>> SessionDb::list_session_rows() {
  return rows_of("SELECT id, payload FROM investigation_sessions ORDER BY updated_at DESC");
}

Result<std::vector<SessionRow>> SessionDb::list_session_rows_unordered() {
  return rows_of("SELECT id, payload FROM investigation_sessions");
}

Result<std::vector<SessionRow>> SessionDb::rows_of(const char* sql) {
  Statement s(db_.get(), sql, {});
  std::vector<SessionRow> rows;
  for (;;) {
    LV_ASSIGN(bool more, s.step());
    if (!more) return rows;
    LV_ASSIGN(std::string id, s.text(0));
    LV_ASSIGN(std::string payload, s.text(1));
    rows.push_back({std::move(id), std::move(payload)});
  }
}

Status SessionDb::visit_session_rows(
    const std::function<void(std::string_view id, std::string_view payload)>& visit) {
  Statement s(db_.get(), "SELECT id, payload FROM investigation_sessions", {});
  for (;;) {
    LV_ASSIGN(bool more, s.step());
    if (!more) return {};
    LV_ASSIGN(std::string_view id, s.view(0));
    LV_ASSIGN(std::string_view payload, s.view(1));
    visit(id, payload);
  }
}

Result<std::vector<std::string>> SessionDb::list_session_ids() {
  Statement s(db_.get(), "SELECT id FROM investigation_sessions", {});
  std::vector<std::string> ids;
  for (;;) {
    LV_ASSIGN(bool more, s.step());
    if (!more) return ids;
    LV_ASSIGN(std::string id, s.text(0));
    ids.push_back(std::move(id));
  }
}

Result<std::optional<std::string>> SessionDb::get_active_session_id() {
  Statement s(db_.get(), "SELECT value FROM workspace_meta WHERE key = ?1", {kActiveKey});
  LV_ASSIGN(bool found, s.step());
  if (!found) return std::optional<std::string>();
  LV_ASSIGN(std::string value, s.text(0));
  if (value.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::move(value));
}

Status SessionDb::set_active_session_id(const std::optional<std::string>& id) {
  if (id && !id->empty()) return Statement(db_.get(), kUpsertActive, {kActiveKey, *id}).run();
  return Statement(db_.get(), kDeleteActive, {kActiveKey}).run();
}

Status SessionDb::save_snapshot(const std::string& payload) {
  return Statement(db_.get(), kSaveSnapshot, {payload, now_rfc3339_utc()}).run();
}

Result<std::optional<std::string>> SessionDb::load_snapshot() {
  Statement s(db_.get(), "SELECT payload FROM workspace_snapshot WHERE id = 1", {});
  LV_ASSIGN(bool found, s.step());
  if (!found) return std::optional<std::string>();
  LV_ASSIGN(std::string payload, s.text(0));
  return std::optional<std::string>(std::move(payload));
}

Status SessionDb::begin() { return exec("BEGIN DEFERRED"); }
Status SessionDb::begin_immediate() { return exec("BEGIN IMMEDIATE"); }
Status SessionDb::commit() { return exec("COMMIT"); }
void SessionDb::rollback() {
  if (!sqlite3_get_autocommit(db_.get())) (void)exec("ROLLBACK");
}

Status SessionDb::replace_all_sessions(const std::map<std::string, std::string>& sessions,
                                       const std::optional<std::string>& active_id) {
  LV_TRY(begin());
  const std::string now = now_rfc3339_utc();
  Status st = [&]() -> Status {
    LV_TRY(exec("DELETE FROM investigation_sessions"));
    for (const auto& [id, payload] : sessions)
      LV_TRY(Statement(db_.get(), kInsertSession, {id, payload, now}).run());
    LV_TRY(Statement(db_.get(), kDeleteActive, {kActiveKey}).run());
    if (active_id && !active_id->empty())
      LV_TRY(Statement(db_.get(), kInsertActive, {kActiveKey, *active_id}).run());
    return commit();
  }();
  if (!st) rollback();
  return st;
}

namespace {

struct KeptConnection {
  std::optional<SessionDb> db;
  std::string path;
  dev_t device = 0;
  ino_t inode = 0;
};

KeptConnection& kept() {
  static auto* connection = new KeptConnection;  // never closed at exit: threads may still run
  return *connection;
}

}  // namespace

Result<SessionDb*> kept_connection() {
  KeptConnection& k = kept();
  LV_ASSIGN(std::filesystem::path dir, lumivane_dir());
  const std::string path = (dir / "workspace.db").string();
  struct stat st{};
  if (k.db && k.path == path && ::stat(path.c_str(), &st) == 0 && st.st_dev == k.device &&
      st.st_ino == k.inode) {
    if ((st.st_mode & 07777) != 0600) LV_TRY(set_private_permissions(path));
    return &*k.db;
  }
  k.db.reset();
  LV_ASSIGN(SessionDb db, SessionDb::open());
  if (::stat(path.c_str(), &st) != 0) return fail(os_error_text(errno));
  k.db.emplace(std::move(db));
  k.path = path;
  k.device = st.st_dev;
  k.inode = st.st_ino;
  return &*k.db;
}

void drop_kept_connection() { kept().db.reset(); }

std::mutex& kept_connection_mutex() {
  static auto* mutex = new std::mutex;  // never destroyed: threads may still run at exit
  return *mutex;
}

Result<std::optional<std::string>> get_active_session_id() {
  return with_connection([](SessionDb& db) { return db.get_active_session_id(); });
}
Status save_snapshot(const std::string& payload) {
  return with_connection([&](SessionDb& db) { return db.save_snapshot(payload); });
}
Result<std::optional<std::string>> load_snapshot() {
  return with_connection([](SessionDb& db) { return db.load_snapshot(); });
}
Status replace_all_sessions(const std::map<std::string, std::string>& sessions,
                            const std::optional<std::string>& active_id) {
  return with_connection([&](SessionDb& db) { return db.replace_all_sessions(sessions, active_id); });
}

}  // namespace lumivane
