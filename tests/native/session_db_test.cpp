/*
 * Checks what the store leaves on disk by writing through the one-step helpers and then reading
 * the same file through the helpers or a raw SQLite connection that knows nothing of the store's
 * code. Every test has a temporary home of its own, so the database is created by the first helper
 * that opens it unless the test puts a file there first. One test goes a layer lower and replaces
 * SQLite's default file system for a while, because the modes it checks must be caught at the
 * moment the files appear.
 */
#include <gtest/gtest.h>

#include <map>
#include <sys/stat.h>

#include "session_rows.h"
#include "store_fixture.h"

using namespace lumivane;

namespace {

class SessionDbTest : public fixtures::StoreTest {
 protected:
  // "name|declaration" of every column of every table, in schema order.
  std::vector<std::string> schema() {
    std::vector<std::string> out;
    sqlite3* db = nullptr;
    sqlite3_open((data_dir() / "workspace.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT m.name, p.name, p.type, p.pk, p.\"notnull\" FROM sqlite_master m, "
                       "pragma_table_info(m.name) p WHERE m.type = 'table' ORDER BY m.name, p.cid",
                       -1, &s, nullptr);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string row;
      // The separator goes before every field but the first, and SQLite converts the two integer
      // fields to text: an id that is the primary key and NOT NULL ends in "|1|1".
      for (int i = 0; i < 5; ++i) row += std::string(i ? "|" : "") + reinterpret_cast<const char*>(sqlite3_column_text(s, i));
      out.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return out;
  }
  // Keeps the order the store lists rows in and ends each row with a space, so one row "a" holding
  // "pa" gives "a:pa " and an empty table gives "".
  std::string ids() {
    std::string out;
    // The list is held in a local so that it outlives the loop; looping over value() of a
    // temporary could read a destroyed list.
    const auto rows = list_session_rows().value();
    for (const auto& row : rows) out += row.id + ":" + row.payload + " ";
    return out;
  }
};

TEST_F(SessionDbTest, FirstOpeningCreatesTheFileAndExactlyThreeTables) {
  ASSERT_TRUE(open_connection().ok());
  EXPECT_EQ(fixtures::file_mode(data_dir() / "workspace.db"), 0600u);
  const std::vector<std::string> expected = {
      "investigation_sessions|id|TEXT|1|1",   "investigation_sessions|payload|TEXT|0|1",
      "investigation_sessions|updated_at|TEXT|0|1", "workspace_meta|key|TEXT|1|1",
      "workspace_meta|value|TEXT|0|1",        "workspace_snapshot|id|INTEGER|1|0",
      "workspace_snapshot|payload|TEXT|0|1",  "workspace_snapshot|updated_at|TEXT|0|1",
  };
  EXPECT_EQ(schema(), expected);

  // Opening again must neither recreate the tables nor lose what they hold.
  ASSERT_TRUE(upsert_session("a", "pa").ok());
  ASSERT_TRUE(save_snapshot("snap").ok());
  ASSERT_TRUE(open_connection().ok());
  EXPECT_EQ(ids(), "a:pa ");
  EXPECT_EQ(load_snapshot().value(), "snap");
  EXPECT_EQ(schema(), expected);
}

// New files get large pages; a file an earlier version made keeps its small pages and its
// rows, in the write-ahead log journal either way.
TEST_F(SessionDbTest, PageSizeIsChosenOnlyWhenTheFileIsCreated) {
  // Both settings are recorded in the database file, so a new plain connection reports what the
  // file has, not what the store's connection asked for.
  auto pragma = [&](const char* name) {
    sqlite3* db = nullptr;
    sqlite3_open((data_dir() / "workspace.db").c_str(), &db);
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, (std::string("PRAGMA ") + name).c_str(), -1, &s, nullptr);
    std::string value = sqlite3_step(s) == SQLITE_ROW ? reinterpret_cast<const char*>(sqlite3_column_text(s, 0)) : "";
    sqlite3_finalize(s);
    sqlite3_close(db);
    return value;
  };
  ASSERT_TRUE(open_connection().ok());
  EXPECT_EQ(pragma("page_size"), "65536");
  EXPECT_EQ(pragma("journal_mode"), "wal");

  std::filesystem::remove_all(data_dir());
  std::filesystem::create_directories(data_dir());
  // The page size has to come first: it is fixed once the file has content, and it cannot change
  // in write-ahead log mode.
  sql("PRAGMA page_size=4096; PRAGMA journal_mode=WAL; CREATE TABLE investigation_sessions "
      "(id TEXT PRIMARY KEY NOT NULL, payload TEXT NOT NULL, updated_at TEXT NOT NULL); "
      "INSERT INTO investigation_sessions VALUES ('old', 'p', 't')");
  // At 4096 bytes a page this payload needs at least 74 pages (300000 / 4096 is about 73.2), so
  // the old small-page file is also shown to take a large row.
  ASSERT_TRUE(upsert_session("new", std::string(300000, 'x')).ok());
  EXPECT_EQ(pragma("page_size"), "4096");
  EXPECT_EQ(list_session_ids().value().size(), 2u);
  EXPECT_EQ(pragma("journal_mode"), "wal");
}

// Records the mode each write-ahead log and shared-memory file has when SQLite first opens it,
// through a file system layer placed over SQLite's own.
class SidecarModes {
 public:
  // The real layer must be found before this one becomes the default, or open would end up calling
  // itself. Only connections opened while the recorder is registered as default pass through it.
  SidecarModes() {
    real_ = sqlite3_vfs_find(nullptr);
    vfs_ = *real_;
    vfs_.zName = "sidecar-modes";
    vfs_.xOpen = open;
    sqlite3_vfs_register(&vfs_, 1);
  }
  ~SidecarModes() {
    sqlite3_vfs_unregister(&vfs_);
    sqlite3_vfs_register(real_, 1);
  }
  static inline std::map<std::string, unsigned> created;  // "-wal" or "-shm" -> mode

 private:
  static unsigned mode_of(const std::string& path) { return fixtures::file_mode(path); }
  // The real open runs first and its result is returned unchanged. A file without a name is a
  // temporary one and has no path to look up.
  static int open(sqlite3_vfs*, const char* name, sqlite3_file* file, int flags, int* out_flags) {
    const int rc = real_->xOpen(real_, name, file, flags, out_flags);
    if (rc != SQLITE_OK || !name) return rc;
    // emplace keeps the first mode seen, so a later narrowing of the file cannot hide how it was
    // created.
    if (flags & SQLITE_OPEN_WAL) created.emplace("-wal", mode_of(name));
    // The shared-memory file never comes through open: SQLite reaches it through the main
    // database's xShmMap, which exists from version 2 of the method table. The real table is
    // constant, so a copy is altered and put in its place.
    if ((flags & SQLITE_OPEN_MAIN_DB) && file->pMethods && file->pMethods->iVersion >= 2) {
      db_path_ = name;
      real_methods_ = file->pMethods;
      methods_ = *file->pMethods;
      methods_.xShmMap = [](sqlite3_file* f, int page, int size, int extend, void volatile** out) {
        // Mapping comes first because it is what creates the file whose mode is then read.
        const int mapped = real_methods_->xShmMap(f, page, size, extend, out);
        created.emplace("-shm", mode_of(db_path_ + "-shm"));
        return mapped;
      };
      file->pMethods = &methods_;
    }
    return rc;
  }
  // Static because SQLite's callbacks carry no pointer to the recorder, and a connection opened
  // through it keeps using these tables for as long as it is open.
  static inline sqlite3_vfs* real_ = nullptr;
  static inline sqlite3_vfs vfs_{};
  static inline const sqlite3_io_methods* real_methods_ = nullptr;
  static inline sqlite3_io_methods methods_{};
  static inline std::string db_path_;
};

// SQLite gives the log and shared-memory files it creates the database file's mode. A database
// left at 0644 got 0644 sidecars, narrowed only after they had been written.
TEST_F(SessionDbTest, SidecarsAreOwnerOnlyFromTheirCreation) {
  const auto db = data_dir() / "workspace.db";
  fixtures::write_file(db, "");  // an empty file is a new database to SQLite
  ::chmod(db.c_str(), 0644);
  {
    SidecarModes recorder;
    SidecarModes::created.clear();
    ASSERT_TRUE(upsert_session("a", "p").ok());
  }
  // Comparing the whole map also fails if either file was never seen. A database narrowed only
  // after its log was opened would show 0644 here.
  EXPECT_EQ(SidecarModes::created, (std::map<std::string, unsigned>{{"-shm", 0600u}, {"-wal", 0600u}}));
  EXPECT_EQ(fixtures::file_mode(db), 0600u);
  EXPECT_EQ(ids(), "a:p ");
}

TEST_F(SessionDbTest, UpsertReplacesAndListsNewestFirst) {
  // The second write of "a" replaces its payload and moves it ahead of "c" and "b".
  for (auto [id, payload] : {std::pair{"a", "1"}, {"b", "2"}, {"c", "3"}, {"a", "4"}})
    ASSERT_TRUE(upsert_session(id, payload).ok());
  EXPECT_EQ(ids(), "a:4 c:3 b:2 ");
  auto all = list_session_ids().value();
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"a", "b", "c"}));
  ASSERT_TRUE(delete_session("b").ok());
  ASSERT_TRUE(delete_session("no-such-id").ok());
  EXPECT_EQ(ids(), "a:4 c:3 ");
}

TEST_F(SessionDbTest, ActiveIdAndSnapshotReadRules) {
  EXPECT_EQ(get_active_session_id().value(), std::nullopt);
  EXPECT_EQ(load_snapshot().value(), std::nullopt);
  ASSERT_TRUE(set_active_session_id("case-1").ok());
  EXPECT_EQ(get_active_session_id().value(), "case-1");
  ASSERT_TRUE(set_active_session_id(std::string()).ok());
  EXPECT_EQ(get_active_session_id().value(), std::nullopt);
  // A plain INSERT, which the primary key would refuse if setting the empty id had left a row
  // behind.
  sql("INSERT INTO workspace_meta (key, value) VALUES ('activeSessionId', '')");
  EXPECT_EQ(get_active_session_id().value(), std::nullopt) << "an empty stored value reads as none";
  ASSERT_TRUE(set_active_session_id(std::nullopt).ok());

  ASSERT_TRUE(save_snapshot("").ok());
  EXPECT_EQ(load_snapshot().value(), std::string()) << "an empty payload is still a snapshot";
}

TEST_F(SessionDbTest, FullReplacementSwapsRowsAndActiveIdTogether) {
  ASSERT_TRUE(upsert_session("old", "p").ok());
  ASSERT_TRUE(set_active_session_id("old").ok());
  ASSERT_TRUE(save_snapshot("snap").ok());

  // The active id names neither new row, which shows that the replacement does not check it
  // against them.
  ASSERT_TRUE(replace_all_sessions({{"x", "px"}, {"y", "py"}}, "ghost").ok());
  EXPECT_EQ(list_session_rows().value().size(), 2u);
  EXPECT_EQ(get_active_session_id().value(), "ghost") << "kept even without such a session";

  ASSERT_TRUE(replace_all_sessions({}, std::nullopt).ok());
  EXPECT_EQ(ids(), "");
  EXPECT_EQ(get_active_session_id().value(), std::nullopt);
  EXPECT_EQ(load_snapshot().value(), "snap");
}

TEST_F(SessionDbTest, FailedReplacementRollsBack) {
  ASSERT_TRUE(upsert_session("keep", "p").ok());
  ASSERT_TRUE(set_active_session_id("keep").ok());
  // ABORT undoes only the failing statement and leaves the transaction open, so session rows
  // already changed come back only if the replacement itself rolls back. The trigger is made after
  // the active id is set, since it would refuse that insert too.
  sql("CREATE TRIGGER refuse_meta BEFORE INSERT ON workspace_meta "
      "BEGIN SELECT RAISE(ABORT, 'meta refused'); END");
  Status st = replace_all_sessions({{"x", "px"}}, "x");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "meta refused");
  EXPECT_EQ(ids(), "keep:p ");
  EXPECT_EQ(get_active_session_id().value(), "keep");
}

TEST_F(SessionDbTest, DatabaseFailuresPassSqliteTextsOn) {
  // These bytes lack SQLite's file header. SQLite opens a file lazily and notices this only on
  // first reading it, so the store's open has to touch the content to report the error.
  fixtures::write_file(data_dir() / "workspace.db", std::string(4096, 'x'));
  auto db = open_connection();
  ASSERT_FALSE(db.ok());
  EXPECT_EQ(db.error(), "file is not a database");
}

}  // namespace
