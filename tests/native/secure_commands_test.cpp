#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include <sqlite3.h>

#include "router.h"
#include "session_db.h"
#include "store/crypto.h"
#include "store/keys.h"
#include "store_fixture.h"
#include "vault.h"

using namespace lumivane;

namespace {

class SecureCommands : public fixtures::StoreTest {
 protected:
  // nullopt when the router declines the name; else its answer, from whichever thread it came.
  std::optional<Result<Json>> call(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answered = promise->get_future();
    CommandCall c{name, std::move(args), {}, [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
    if (!route_command(c)) return std::nullopt;
    return answered.get();
  }
  // Sends the command and answers at once, as the page's second Enter does.
  std::future<Result<Json>> send(const std::string& name, Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answered = promise->get_future();
    CommandCall c{name, std::move(args), {}, [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(route_command(c)) << name;
    return answered;
  }
};

const char* const kSecureCommands[] = {"secure_auth_register", "secure_auth_login", "secure_auth_logout",
                                       "secure_has_accounts", "secure_is_unlocked", "secure_vault_load",
                                       "secure_vault_save", "secure_migrate_legacy"};

TEST_F(SecureCommands, NamesMatchOnlyWhole) {
  for (const char* name : kSecureCommands) {
    const std::string n = name;
    for (const std::string& variant : {n + " ", " " + n, std::string(1, char(n[0] - 32)) + n.substr(1), n.substr(0, n.size() - 1)})
      EXPECT_FALSE(call(variant, Json::object()).has_value()) << "'" << variant << "'";
    EXPECT_TRUE(call(n, Json::object()).has_value()) << n;
  }
}

TEST_F(SecureCommands, RefusesArgumentsBeforeAnythingRuns) {
  auto register_with = [](const char* key, Json value) {
    Json args{{"name", "Ana"}, {"email", "ana@x.org"}, {"passcode", "12345678"}, {"role", ""}};
    args[key] = std::move(value);
    return args;
  };
  struct Case {
    const char* name;
    const char* command;
    Json args;
    const char* key;
  } cases[] = {
      {"name a number", "secure_auth_register", register_with("name", 5), "name"},
      {"first bad key in table order", "secure_auth_register", Json{{"role", 1}, {"email", 2}}, "name"},
      {"role null", "secure_auth_register", register_with("role", nullptr), "role"},
      {"passcode null", "secure_auth_login", Json{{"email", "a"}, {"passcode", nullptr}}, "passcode"},
      {"email an object", "secure_auth_login", Json{{"email", Json::object()}, {"passcode", "p"}}, "email"},
      {"payload an object", "secure_vault_save", Json{{"payload", {{"sessions", Json::object()}}}}, "payload"},
      {"payload missing", "secure_vault_save", Json::object(), "payload"},
      {"sessionsJson a number", "secure_migrate_legacy", Json{{"sessionsJson", 5}}, "sessionsJson"},
      {"accountsJson a list", "secure_migrate_legacy", Json{{"sessionsJson", "{}"}, {"accountsJson", Json::array()}}, "accountsJson"},
  };
  for (const auto& c : cases) {
    auto answer = call(c.command, c.args);
    ASSERT_TRUE(answer.has_value()) << c.name;
    ASSERT_FALSE(answer->ok()) << c.name;
    const std::string prefix = "invalid args `" + std::string(c.key) + "` for command `" + c.command + "`: ";
    EXPECT_EQ(answer->error().rfind(prefix, 0), 0u) << c.name << ": " << answer->error();
  }
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "no command body ran";
  EXPECT_FALSE(secure_is_unlocked());
}

TEST_F(SecureCommands, SignInCommandsResealWhatTheMasterKeySealed) {
  const Json account{{"email", "ana@x.org"}, {"passcode", "12345678"}};
  ASSERT_TRUE(call("secure_auth_register", Json{{"name", "Ana"}, {"role", ""}, {"email", "ana@x.org"}, {"passcode", "12345678"}})->ok());
  ASSERT_TRUE(call("secure_auth_logout", Json::object())->ok());
  const Key master = get_or_create_master_key().value();
  {
    auto db = SessionDb::open();
    ASSERT_TRUE(db.ok()) << db.error();
    ASSERT_TRUE(db->upsert_session("m", encrypt_with_key("{\"id\":\"m\"}", master).value()).ok());
  }
  ASSERT_TRUE(call("secure_auth_login", account)->ok());
  const Key session = session_data_key().value();
  // The pass runs beside the sign-in: its work shows once it is done.
  std::vector<SessionRow> rows;
  for (int i = 0; i < 200; ++i) {
    rows = SessionDb::open().value().list_session_rows().value();
    if (rows.size() == 1 && decrypt_with_key(rows[0].payload, session).ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(decrypt_with_key(rows[0].payload, session).value(), "{\"id\":\"m\"}");
}

TEST_F(SecureCommands, RunsWithExtraKeysAndAbsentOptionals) {
  EXPECT_EQ(canonical_json(call("secure_auth_logout", Json{{"request", {{"x", 1}}}})->value()), "null");
  EXPECT_EQ(call("secure_migrate_legacy", Json::object())->error(), "Vault locked");
  EXPECT_EQ(canonical_json(call("secure_has_accounts", Json{{"extra", true}})->value()), "false");

  auto reg = call("secure_auth_register", Json{{"name", "Ana"}, {"email", "Ana@x.org"}, {"passcode", "12345678"},
                                               {"role", ""}, {"token", 7}});
  ASSERT_TRUE(reg->ok()) << reg->error();
  EXPECT_EQ((*reg)->at("user").at("email"), "ana@x.org");
  EXPECT_EQ((*reg)->at("token").get<std::string>().size(), 36u);
  EXPECT_EQ(canonical_json(call("secure_is_unlocked", Json::object())->value()), "true");
  EXPECT_TRUE(call("secure_migrate_legacy", Json{{"sessionsJson", nullptr}})->ok());
  // The page sends its live batch beside the payload; the store keeps only the payload.
  EXPECT_TRUE(call("secure_vault_save", Json{{"payload", R"({"sessions":{"a":{}},"activeSessionId":"a"})"},
                                             {"liveBatch", 12}})->ok());
  EXPECT_EQ(canonical_json(call("secure_vault_load", Json{{"payload", 1}})->value()),
            R"({"activeSessionId":"a","sessions":{"a":{}}})");
  EXPECT_EQ(call("secure_vault_save", Json{{"payload", "[]"}})->error(), "Invalid workspace payload");
  EXPECT_EQ(call("secure_auth_login", Json{{"email", "ana@x.org"}, {"passcode", "nope"}})->error(), "invalid");
}

// Another program (a database shell, a backup) holds the workspace: the store's commands wait for
// it on a thread of their own, and the caller (the window's main loop) goes on meanwhile.
TEST_F(SecureCommands, AStoreCommandWaitsForAHeldDatabaseWithoutHoldingUpItsCaller) {
  ASSERT_TRUE(call("secure_auth_register", Json{{"name", "Ana"}, {"role", ""}, {"email", "ana@x.org"}, {"passcode", "12345678"}})->ok());
  const std::string payload = R"({"sessions":{"s1":{"id":"s1","title":"Harbour"}},"activeSessionId":"s1"})";
  ASSERT_TRUE(call("secure_vault_save", Json{{"payload", payload}})->ok());
  drop_kept_connection();  // as at a new start of the program

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "workspace.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);  // the store's own checkpoint may still run
  for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "SELECT count(*) FROM investigation_sessions"})
    ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;

  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answered = promise->get_future();
  CommandCall load{"secure_vault_load", Json::object(), {}, [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
  ASSERT_TRUE(route_command(load));
  EXPECT_EQ(answered.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "the load answered before it returned: its caller waited for the database";

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  Result<Json> loaded = answered.get();
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  EXPECT_EQ(loaded->at("sessions").at("s1").at("title"), "Harbour");
}

// Enter pressed twice on the register form of a fresh workspace: the two requests run one after
// the other, so the account file and the data key come from the same attempt and the account
// signs in again afterwards.
TEST_F(SecureCommands, TwoRegistersAtOnceLeaveOneAccountThatSignsIn) {
  const Json form{{"name", "Ana"}, {"role", ""}, {"email", "ana@x.org"}, {"passcode", "12345678"}};
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fixtures::TempHome fresh;
    drop_kept_connection();
    auto first = send("secure_auth_register", form);
    auto second = send("secure_auth_register", form);
    Result<Json> a = first.get(), b = second.get();
    EXPECT_NE(a.ok(), b.ok()) << (a.ok() ? "" : a.error()) << " | " << (b.ok() ? "" : b.error());
    EXPECT_EQ((a.ok() ? b : a).error(), "exists");
    ASSERT_TRUE(call("secure_auth_logout", Json::object())->ok());
    auto again = call("secure_auth_login", Json{{"email", "ana@x.org"}, {"passcode", "12345678"}});
    ASSERT_TRUE(again->ok()) << "locked out of a workspace made a moment ago: " << again->error();
    secure_auth_logout();
    drop_kept_connection();
  }
}

// Two logins sent at once, and the load that follows the first: the second login's change of key
// wiped the noted texts while the load was reading them. Every round's load answers every stored
// case, whichever login it runs between.
TEST_F(SecureCommands, TwoLoginsAtOnceThenALoadReadEveryStoredCase) {
  const Json account{{"email", "ana@x.org"}, {"passcode", "12345678"}};
  ASSERT_TRUE(call("secure_auth_register", Json{{"name", "Ana"}, {"role", ""}, {"email", "ana@x.org"}, {"passcode", "12345678"}})->ok());
  constexpr int kCases = 120;
  Json sessions = Json::object();
  for (int i = 0; i < kCases; ++i) {
    const std::string id = "case-" + std::to_string(i);
    Json messages = Json::array();
    for (int m = 0; m < 40; ++m) messages.push_back({{"id", m}, {"text", std::string(200, char('a' + m % 26))}});
    sessions[id] = {{"id", id}, {"title", "Case " + std::to_string(i)}, {"messages", messages}};
  }
  const Json workspace{{"sessions", sessions}, {"activeSessionId", "case-0"}};
  ASSERT_TRUE(call("secure_vault_save", Json{{"payload", canonical_json(workspace)}})->ok());

  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_TRUE(call("secure_auth_logout", Json::object())->ok());
    auto first = send("secure_auth_login", account);
    auto second = send("secure_auth_login", account);
    ASSERT_TRUE(first.get().ok());
    Result<Json> loaded = call("secure_vault_load", Json::object()).value();
    ASSERT_TRUE(second.get().ok());
    ASSERT_TRUE(loaded.ok()) << loaded.error();
    ASSERT_TRUE(loaded->at("sessions").is_object());
    EXPECT_EQ(loaded->at("sessions").size(), std::size_t(kCases));
    EXPECT_TRUE(loaded->at("sessions") == sessions) << "a loaded case differs from the stored one";
  }
}

// A sign-out while a load waits for a database another program holds: the sign-out (on the main
// loop) does not wait for it, and the load, once the database is free, answers "Vault locked"
// rather than a workspace it could no longer open.
TEST_F(SecureCommands, ASignOutDoesNotWaitForAHeldLoadWhichThenAnswersLocked) {
  ASSERT_TRUE(call("secure_auth_register", Json{{"name", "Ana"}, {"role", ""}, {"email", "ana@x.org"}, {"passcode", "12345678"}})->ok());
  ASSERT_TRUE(call("secure_vault_save", Json{{"payload", R"({"sessions":{"s1":{"id":"s1"}},"activeSessionId":"s1"})"}})->ok());
  drop_kept_connection();
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((data_dir() / "workspace.db").c_str(), &other), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "SELECT count(*) FROM investigation_sessions"})
    ASSERT_EQ(sqlite3_exec(other, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;

  auto load = send("secure_vault_load", Json::object());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the load waits on the database
  auto signed_out = std::async(std::launch::async, [&] { return call("secure_auth_logout", Json::object()); });
  EXPECT_EQ(signed_out.wait_for(std::chrono::seconds(2)), std::future_status::ready)
      << "the sign-out waited for the held database";
  EXPECT_EQ(load.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  sqlite3_exec(other, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(other);
  Result<Json> loaded = load.get();
  ASSERT_FALSE(loaded.ok()) << canonical_json(*loaded);
  EXPECT_EQ(loaded.error(), "Vault locked");
  EXPECT_FALSE(secure_is_unlocked());
}

// Holds the workspace database as another program would, until released.
class HeldDatabase {
 public:
  explicit HeldDatabase(const std::filesystem::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 5000);  // the store's own checkpoint may still run
    for (const char* sql : {"PRAGMA locking_mode=EXCLUSIVE", "BEGIN EXCLUSIVE", "SELECT count(*) FROM investigation_sessions"})
      EXPECT_EQ(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  }
  ~HeldDatabase() { release(); }
  void release() {
    if (!db_) return;
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db_);
    db_ = nullptr;
  }

 private:
  sqlite3* db_ = nullptr;
};

class SaveOrderTest : public SecureCommands {
 protected:
  void SetUp() override {
    SecureCommands::SetUp();
    ASSERT_TRUE(call("secure_auth_register", Json{{"name", "Ana"}, {"role", ""}, {"email", "ana@x.org"}, {"passcode", "12345678"}})->ok());
  }
  // A page's save of the one case "s1" titled `title`; the page numbers it, the shell adds the page.
  static Json save_args(const std::string& title, std::uint32_t page, std::uint32_t seq) {
    Json state{{"sessions", {{"s1", {{"id", "s1"}, {"title", title}}}}}, {"activeSessionId", "s1"}};
    return Json{{"payload", state.dump()}, {"pageGeneration", page}, {"seq", seq}};
  }
  std::future<Result<Json>> send(Json args) {
    auto promise = std::make_shared<std::promise<Result<Json>>>();
    auto answered = promise->get_future();
    CommandCall c{"secure_vault_save", std::move(args), {}, [promise](Result<Json> r) { promise->set_value(std::move(r)); }};
    EXPECT_TRUE(route_command(c));
    return answered;
  }
  std::string stored_title() {
    auto loaded = call("secure_vault_load", Json::object());
    return loaded->ok() ? (*loaded)->at("sessions").at("s1").at("title").get<std::string>() : loaded->error();
  }
  // Pages are numbered afresh in each test (the committed order lives as long as the process).
  std::uint32_t page(std::uint32_t n) { return base_ + n; }

  static inline std::uint32_t next_base_ = 0;
  std::uint32_t base_ = (next_base_ += 100);
};

// The old page's save waited for the database while the new page's save was sent; the new page's
// reached the store first. The old one, answered later, must not replace it.
TEST_F(SaveOrderTest, AGonePagesSaveThatWaitedForTheDatabaseNeverReplacesTheNewPagesSave) {
  ASSERT_TRUE(call("secure_vault_save", save_args("First", page(1), 1))->ok());
  drop_kept_connection();
  HeldDatabase held(data_dir() / "workspace.db");
  auto newer = send(save_args("New page's", page(2), 1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // it now waits on the database
  auto older = send(save_args("Gone page's", page(1), 9));
  held.release();
  Result<Json> newer_answer = newer.get();
  ASSERT_TRUE(newer_answer.ok()) << newer_answer.error();
  Result<Json> older_answer = older.get();
  EXPECT_EQ(stored_title(), "New page's");
  ASSERT_FALSE(older_answer.ok()) << "the gone page's save answered as stored";
  EXPECT_EQ(older_answer.error(), kSaveOvertakenText);
}

TEST_F(SaveOrderTest, SavesAreAppliedOnlyInTheOrderTheyWereMade) {
  struct Step {
    const char* title;
    std::uint32_t page;
    std::uint32_t seq;
    bool applied;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* stored;
  } cases[] = {
      {"one page, in order", {{"A", 1, 1, true}, {"B", 1, 2, true}, {"C", 1, 7, true}}, "C"},
      {"one page, an older save after a newer", {{"A", 1, 4, true}, {"B", 1, 3, false}}, "A"},
      {"a gone page's save after the new page's", {{"A", 1, 1, true}, {"New", 2, 1, true}, {"Old", 1, 30, false}}, "New"},
      {"a gone page's save with nothing newer stored is kept", {{"A", 1, 5, true}, {"Old", 1, 6, true}, {"New", 2, 1, true}}, "New"},
      {"after a refused one, the next of the new page goes in", {{"New", 2, 1, true}, {"Old", 1, 3, false}, {"Newer", 2, 2, true}}, "Newer"},
  };
  for (const Case& c : cases) {
    base_ = (next_base_ += 100);
    for (const Step& step : c.steps) {
      auto answer = call("secure_vault_save", save_args(step.title, page(step.page), step.seq));
      EXPECT_EQ(answer->ok(), step.applied) << c.name << ": " << step.title;
    }
    EXPECT_EQ(stored_title(), c.stored) << c.name;
  }
  // A save without an order (a harness) is applied whatever came before.
  ASSERT_TRUE(call("secure_vault_save", Json{{"payload", save_args("Unordered", 0, 0)["payload"]}})->ok());
  EXPECT_EQ(stored_title(), "Unordered");
}

// The program's end waits for a save it accepted, however long the database is held.
TEST_F(SaveOrderTest, TheEndWaitsForAnAcceptedSave) {
  drop_kept_connection();
  HeldDatabase held(data_dir() / "workspace.db");
  auto saved = send(save_args("Kept", page(1), 1));
  EXPECT_EQ(unfinished_writes(), 1u);
  auto ended = std::async(std::launch::async, [] { wait_for_unfinished_writes(); });
  EXPECT_EQ(ended.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout)
      << "the end did not wait for the save";
  held.release();
  ended.get();
  EXPECT_TRUE(saved.get().ok());
  EXPECT_EQ(unfinished_writes(), 0u);
  EXPECT_EQ(stored_title(), "Kept");
}

}  // namespace
