#pragma once

// The workspace database: sealed session rows, the active session id and the snapshot row.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

struct sqlite3;

namespace lumivane {

struct SessionRow {
  std::string id;
  std::string payload;
};

// One open connection to `workspace.db` with the schema in place. The free functions below each
// open their own; a caller that runs several operations in a row may share one.
class SessionDb {
 public:
  static Result<SessionDb> open();

  Status upsert_session(const std::string& id, const std::string& payload);
  Status delete_session(const std::string& id);
  // By `updated_at`, newest first.
  Result<std::vector<SessionRow>> list_session_rows();
  // The same rows in the database's own order: no sort of the whole payload column, for callers
  // that do not need the order.
  Result<std::vector<SessionRow>> list_session_rows_unordered();
  // Hands each row's id and payload to `visit` as it is read, in the database's own order; the
  // texts are valid only during the call.
  Status visit_session_rows(const std::function<void(std::string_view id, std::string_view payload)>& visit);
  Result<std::vector<std::string>> list_session_ids();
  Result<std::optional<std::string>> get_active_session_id();
  Status set_active_session_id(const std::optional<std::string>& id);
  Status save_snapshot(const std::string& payload);
  Result<std::optional<std::string>> load_snapshot();
  // Deletes every row and inserts `sessions`, and records `active_id`, in one transaction.
  Status replace_all_sessions(const std::map<std::string, std::string>& sessions,
                              const std::optional<std::string>& active_id);

  // A deferred transaction around a caller's run of statements.
  Status begin();
  // A transaction that takes the write lock at once: for a run that reads and then writes, which
  // a deferred one could fail to upgrade when another connection wrote in between.
  Status begin_immediate();
  Status commit();
  void rollback();  // a failing rollback is not reported

  Status exec(const char* sql);

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  explicit SessionDb(sqlite3* db) : db_(db) {}
  Result<std::vector<SessionRow>> rows_of(const char* sql);
  std::unique_ptr<sqlite3, Closer> db_;
};

// The connection the vault commands share, kept open between calls: a fresh opening costs more
// than a save of one changed case, most of it rebuilding the write-ahead log's index that the
// last connection to close let go. It is opened anew when the data directory's `workspace.db` is
// another file than the one it holds (another HOME, a file replaced), and after any failure.
// The store's commands run on threads of their own (the database may be held by another program
// for seconds): they take the connection one at a time.
template <class F>
auto with_kept_connection(F&& body) -> decltype(body(std::declval<SessionDb&>()));
Result<SessionDb*> kept_connection();
void drop_kept_connection();
std::mutex& kept_connection_mutex();

template <class F>
auto with_kept_connection(F&& body) -> decltype(body(std::declval<SessionDb&>())) {
  std::lock_guard lock(kept_connection_mutex());
  LV_ASSIGN(SessionDb* db, kept_connection());
  auto result = body(*db);
  if (!result.ok()) drop_kept_connection();
  return result;
}

Result<std::optional<std::string>> get_active_session_id();
Status save_snapshot(const std::string& payload);
Result<std::optional<std::string>> load_snapshot();
Status replace_all_sessions(const std::map<std::string, std::string>& sessions,
                            const std::optional<std::string>& active_id);

}  // namespace lumivane
