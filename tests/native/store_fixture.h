#pragma once

// A temporary HOME with an in-memory keychain, and the store's process-wide values reset around
// each test.

#include <gtest/gtest.h>

#include <sqlite3.h>

#include "accounts.h"
#include "session_rows.h"
#include "store/crypto.h"
#include "store/envelope.h"
#include "store/keys.h"
#include "test_support.h"
#include "util/random.h"

namespace lumivane::fixtures {

inline Key random_key() {
  Bytes b = random_bytes(32);
  Key k{};
  std::copy(b.begin(), b.end(), k.begin());
  return k;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override { secure_auth_logout(); }
  void TearDown() override {
    poison_secure_state_for_tests(false);
    secure_auth_logout();
  }

  std::filesystem::path data_dir() const { return home.path() / ".lumivane"; }

  // Signed in without any passcode derivation: the given data key, unlocked.
  Key sign_in_with(Key key) {
    set_session_data_key(key);
    set_unlocked(true);
    return key;
  }

  // Runs SQL on the workspace database through a separate connection, as another writer would.
  void sql(const std::string& statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((data_dir() / "workspace.db").c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);  // the store's own log copying may hold a lock a moment
    char* err = nullptr;
    int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err);
    std::string msg = err ? err : "";
    sqlite3_free(err);
    sqlite3_close(db);
    ASSERT_EQ(rc, SQLITE_OK) << msg;
  }

  TempHome home;
};

// Signed in with a random data key, with readers of what the workspace database holds.
class SignedInStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    key = sign_in_with(random_key());
  }
  // id -> opened text of every stored row ("<unreadable>" when no key opens it).
  std::map<std::string, std::string> rows() {
    std::map<std::string, std::string> out;
    const auto listed = list_session_rows().value();
    for (const auto& row : listed) out[row.id] = try_decrypt_payload(row.payload).value_or("<unreadable>");
    return out;
  }
  std::string snapshot_text() {
    auto snap = load_snapshot().value();
    return snap ? decrypt_bytes(*snap).value() : "<none>";
  }
  void store_snapshot(const std::string& text) {
    ASSERT_TRUE(save_snapshot(encrypt_with_key(text, key).value()).ok());
  }
  void write_legacy_vault(const std::string& workspace) {
    write_file(data_dir() / "vault.enc", envelope_text({2, encrypt_with_key(workspace, key).value()}));
  }

  Key key{};
};

}  // namespace lumivane::fixtures
