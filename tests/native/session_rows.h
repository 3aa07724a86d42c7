/*
 * Lets a test state a database step as a single call: each helper opens a SessionDb, makes one
 * request on it and hands back that request's result.
 */
#pragma once
// One-step workspace database operations for tests, each on a connection of its own.
#include <optional>
#include <string>
#include <vector>

#include "session_db.h"

namespace lumivane {

inline Result<SessionDb> open_connection() { return SessionDb::open(); }

// Nothing is shared between two calls, so a value read by a later helper has come back through the
// database and not from an object the test still holds.
inline Status upsert_session(const std::string& id, const std::string& payload) {
  LV_ASSIGN(SessionDb db, SessionDb::open());
  return db.upsert_session(id, payload);
}

inline Status delete_session(const std::string& id) {
  LV_ASSIGN(SessionDb db, SessionDb::open());
  return db.delete_session(id);
}

inline Result<std::vector<SessionRow>> list_session_rows() {
  LV_ASSIGN(SessionDb db, SessionDb::open());
  return db.list_session_rows();
}

inline Result<std::vector<std::string>> list_session_ids() {
  LV_ASSIGN(SessionDb db, SessionDb::open());
  return db.list_session_ids();
}

inline Status set_active_session_id(const std::optional<std::string>& id) {
  LV_ASSIGN(SessionDb db, SessionDb::open());
  return db.set_active_session_id(id);
}

}  // namespace lumivane
