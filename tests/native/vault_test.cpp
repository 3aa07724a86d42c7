/*
 * Drives the encrypted workspace store through saving, loading, legacy import and the pass that
 * reseals old data under the session key. Tests put rows in with secure_vault_save, or plant them
 * with upsert_session when they need a foreign key or broken content, then compare the opened
 * rows, the snapshot and the active id. A load answers from the table; only when the table is
 * empty does it rebuild from the snapshot and then from vault.enc. Apart from the first two tests,
 * which call plain functions, each test runs signed in, with the session key in the fixture's key
 * member.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "session_rows.h"
#include "store_fixture.h"
#include "vault.h"

using namespace lumivane;
using fixtures::random_key;

namespace {

// Builds the smallest useful case: updatedAt is what a merge compares, and the title tells the
// test which copy won.
Json session(const std::string& updated_at, const std::string& title = "t") {
  return Json{{"updatedAt", updated_at}, {"title", title}};
}

// Seals a value in its canonical text, the same form a save stores, under whichever key the test
// chooses.
std::string sealed(const Json& value, const Key& key) {
  return encrypt_with_key(canonical_json(value), key).value();
}

// Adds a load that records a failure without stopping the test. It then gives the text "<failed>"
// and not null, because null is a real answer, that of a store with nothing to show, and some
// tests expect it.
class Vault : public fixtures::SignedInStoreTest {
 protected:
  Json load() {
    auto r = secure_vault_load();
    EXPECT_TRUE(r.ok()) << r.error();
    return r.ok() ? *r : Json("<failed>");
  }
};

TEST(MergeRule, GreaterUpdatedAtTextWinsAndTiesGoToTheLaterSource) {
  // The incoming copy wins when its updatedAt text is equal or greater, byte by byte; the texts
  // are never read as dates. A missing or non-text updatedAt counts as the empty text, so two such
  // copies tie and the incoming one wins. "a" (0x61) beats "B" (0x42), and "2024-05-01T" beats its
  // own prefix "2024-05-01".
  struct Case {
    const char* name;
    Json base, incoming;
    const char* winner;  // "base" or "incoming"
  } cases[] = {
      {"base newer", session("2024-05-01T10:00:00.000Z"), session("2024-04-30T09:00:00.000Z"), "base"},
      {"incoming newer", session("2024-04-30T09:00:00.000Z"), session("2024-05-01T10:00:00.000Z"), "incoming"},
      {"equal texts", session("2024-05-01"), session("2024-05-01"), "incoming"},
      {"prefix is smaller", session("2024-05-01T"), session("2024-05-01"), "base"},
      {"incoming without updatedAt", session("2024-01-01"), Json{{"title", "x"}}, "base"},
      {"both without updatedAt", Json{{"a", 1}}, Json{{"b", 2}}, "incoming"},
      {"updatedAt not a text counts as empty", Json{{"updatedAt", 5}}, session(""), "incoming"},
      {"base not even an object", Json(3), session(""), "incoming"},
      {"byte order, not locale order", session("a"), session("B"), "base"},
  };
  for (const auto& c : cases) {
    // Each side also has one id the other lacks. Three entries at the end show that the merge
    // keeps both and counts the shared id "s" once.
    SessionMap base{{"s", c.base}, {"only-base", Json(1)}};
    merge_session_maps(base, {{"s", c.incoming}, {"only-incoming", Json(2)}});
    EXPECT_EQ(base.at("s"), std::string(c.winner) == "base" ? c.base : c.incoming) << c.name;
    EXPECT_EQ(base.size(), 3u) << c.name;
  }
}

TEST(WorkspaceText, SessionsAndActiveIdReadingRules) {
  // If "sessions" is an object, even an empty one, its members are the cases. If it is absent or
  // of another type, every member of the outer object counts as a case, "activeSessionId" and
  // "sessions" included. Anything but an object gives no cases. The active id is read separately
  // and must be a text that is not empty.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> ids;
    std::optional<std::string> active;
  } cases[] = {
      {"payload", R"({"sessions":{"b":{},"a":{}},"activeSessionId":"a"})", {"a", "b"}, "a"},
      {"empty sessions never falls back", R"({"sessions":{},"x":{}})", {}, std::nullopt},
      {"bare map of sessions", R"({"a":{},"b":{}})", {"a", "b"}, std::nullopt},
      {"sessions null: every member", R"({"sessions":null,"activeSessionId":"a","a":{}})",
       {"a", "activeSessionId", "sessions"}, "a"},
      {"sessions a list: every member", R"({"sessions":[1]})", {"sessions"}, std::nullopt},
      {"empty active id", R"({"sessions":{"a":{}},"activeSessionId":""})", {"a"}, std::nullopt},
      {"active id a number", R"({"sessions":{},"activeSessionId":1})", {}, std::nullopt},
      {"an array", R"([{"a":1}])", {}, std::nullopt},
      {"not JSON", "{sessions:", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> ids;
    // The ids come out sorted, so "b" before "a" in the payload is still expected as a, b.
    for (const auto& [id, s] : extract_sessions_object(c.text)) ids.push_back(id);
    EXPECT_EQ(ids, c.ids) << c.name;
    EXPECT_EQ(extract_active_session_id(c.text), c.active) << c.name;
  }
}

TEST_F(Vault, SaveThenLoadGivesTheWorkspaceBackInIdOrder) {
  // Ids and keys are out of order here, which tells the three copies apart: the snapshot keeps the
  // text as it came, while the rows and the loaded answer have sorted keys.
  const std::string payload =
      R"({"activeSessionId":"b","sessions":{"b":{"updatedAt":"2","nodes":[{"id":"n1","label":"Ação ✓","x":1.5}]},"a":{"updatedAt":"1","unknownKey":{"z":1,"y":null}}}})";
  ASSERT_TRUE(secure_vault_save(payload).ok());
  EXPECT_EQ(snapshot_text(), payload) << "the snapshot keeps the page's text as received";
  EXPECT_EQ(rows().at("a"), R"({"unknownKey":{"y":null,"z":1},"updatedAt":"1"})");
  EXPECT_EQ(canonical_json(load()),
            R"({"activeSessionId":"b","sessions":{"a":{"unknownKey":{"y":null,"z":1},"updatedAt":"1"},)"
            R"("b":{"nodes":[{"id":"n1","label":"Ação ✓","x":1.5}],"updatedAt":"2"}}})");
}

TEST_F(Vault, BothCommandsNeedTheVaultUnlocked) {
  // Signing out drops the session key. The check for it has to come before anything creates the
  // data directory, or the last expectation fails.
  secure_auth_logout();
  EXPECT_EQ(secure_vault_load().error(), "Vault locked");
  EXPECT_EQ(secure_vault_save(R"({"sessions":{}})").error(), "Vault locked");
  EXPECT_EQ(secure_migrate_legacy(std::string(R"({"sessions":{"a":{}}})"), std::nullopt).error(), "Vault locked");
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "nothing read or written";
}

TEST_F(Vault, SaveRefusesPayloadsThatAreNoWorkspaceWritingNothing) {
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"a":{}},"activeSessionId":"a"})").ok());
  // Rows, snapshot and active id are noted first, because a refused save must leave all three
  // alone.
  const auto before = rows();
  const std::string snap = snapshot_text();
  struct Case {
    const char* name;
    const char* payload;
    std::string message_part;
  } cases[] = {
      {"array", "[]", "Invalid workspace payload"},
      {"number", "42", "Invalid workspace payload"},
      {"text", "\"x\"", "Invalid workspace payload"},
      {"not JSON", "{\"sessions\":", "parse error"},
      {"trailing text", "{} {}", "parse error"},
  };
  for (const auto& c : cases) {
    Status st = secure_vault_save(c.payload);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_NE(st.error().find(c.message_part), std::string::npos) << c.name << ": " << st.error();
  }
  EXPECT_EQ(rows(), before);
  EXPECT_EQ(snapshot_text(), snap);
  EXPECT_EQ(get_active_session_id().value(), "a");
}

TEST_F(Vault, SaveDeletesReadableRowsButKeepsRowsNoKeyOpens) {
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"a":{},"b":{}},"activeSessionId":"a"})").ok());
  // Plants three rows that a save must not take for deleted cases: one sealed under an unknown
  // key, one that opens but is not JSON, and one that opens but is not valid UTF-8. The save below
  // names no cases, so "a" and "b", which can be read, are removed and these three stay.
  const std::string foreign = sealed(session("x"), random_key());
  ASSERT_TRUE(upsert_session("foreign", foreign).ok());
  ASSERT_TRUE(upsert_session("not-json", encrypt_with_key("{oops", key).value()).ok());
  const std::string not_utf8 = "{\"t\":\"\xff\"}";
  ASSERT_TRUE(upsert_session("not-utf8", encrypt_with_key(not_utf8, key).value()).ok());

  ASSERT_TRUE(secure_vault_save(R"({"sessions":{},"activeSessionId":null})").ok());
  auto left = rows();
  EXPECT_EQ(left.size(), 3u);
  // rows() gives this text for a row the session key cannot open, and the opened text for the
  // others, however broken.
  EXPECT_EQ(left.at("foreign"), "<unreadable>");
  EXPECT_EQ(left.at("not-json"), "{oops");
  EXPECT_EQ(left.at("not-utf8"), not_utf8);
  // A null active id in the payload clears the stored one.
  EXPECT_EQ(get_active_session_id().value(), std::nullopt);
  EXPECT_EQ(canonical_json(load()), "null") << "no readable row left";

  // Saving a case under that id is the one way to replace it.
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"foreign":{"n":1}},"activeSessionId":""})").ok());
  EXPECT_EQ(rows().at("foreign"), R"({"n":1})");
}

TEST_F(Vault, SaveWithoutSessionsKeyStoresEveryMember) {
  ASSERT_TRUE(secure_vault_save(R"({"a":{"n":1},"b":{"n":2}})").ok());
  EXPECT_EQ(rows().size(), 2u);
  // With "sessions" null the outer members become the cases, so the table holds "sessions",
  // "activeSessionId" and "a", and the earlier "b" is gone. The active id is still read from the
  // same member that is also stored as a row.
  ASSERT_TRUE(secure_vault_save(R"({"sessions":null,"activeSessionId":"a","a":{}})").ok());
  auto r = rows();
  EXPECT_EQ(r.size(), 3u);
  EXPECT_EQ(r.at("activeSessionId"), "\"a\"");
  EXPECT_EQ(r.at("sessions"), "null");
  EXPECT_EQ(get_active_session_id().value(), "a");
}

// A save is one transaction: one that fails part way leaves the store as the last save left it.
TEST_F(Vault, SaveThatFailsPartWayWritesNothing) {
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"z":{}},"activeSessionId":"z"})").ok());
  // The trigger refuses only row c, but everything else in that save has to be undone with it:
  // rows a and b, the removal of z, the new active id and the new snapshot.
  sql("CREATE TRIGGER refuse_c BEFORE INSERT ON investigation_sessions WHEN NEW.id = 'c' "
      "BEGIN SELECT RAISE(ABORT, 'row c refused'); END");
  Status st = secure_vault_save(R"({"sessions":{"c":{},"a":{},"b":{}},"activeSessionId":"a"})");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error(), "row c refused");
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"z", "{}"}})) << "a and b not written, z kept";
  EXPECT_EQ(get_active_session_id().value(), "z");
  EXPECT_EQ(snapshot_text(), R"({"sessions":{"z":{}},"activeSessionId":"z"})");

  sql("DROP TRIGGER refuse_c");
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"c":{},"a":{}},"activeSessionId":"a"})").ok())
      << "nothing noted from the failed save stands in the way";
  // With the trigger gone, a save works as usual and removes z, which it no longer names.
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"a", "{}"}, {"c", "{}"}}));
}

TEST_F(Vault, SaveRewritesOnlyChangedRows) {
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"a":{"v":1},"b":{"v":1}}})").ok());
  // Collects the stored, still encrypted texts. Opened rows could not show a needless rewrite,
  // since their text would be the same either way.
  auto payloads = [] {
    std::map<std::string, std::string> out;
    // The list gets a name so that it lives as long as the loop; looping over the value of a
    // temporary result could read from something already destroyed.
    const auto listed = list_session_rows().value();
    for (const auto& row : listed) out[row.id] = row.payload;
    return out;
  };
  const auto before = payloads();
  // Same case text in another key order and spacing: still unchanged.
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"a":{ "v" : 1 },"b":{"v":2}}})").ok());
  const auto after = payloads();
  // "a" came back with other spacing but the same value, so its stored text must not change at
  // all, while "b" went from 1 to 2 and is sealed anew.
  EXPECT_EQ(after.at("a"), before.at("a"));
  EXPECT_NE(after.at("b"), before.at("b"));
  EXPECT_EQ(rows().at("b"), R"({"v":2})");
}

TEST_F(Vault, SavedRowsHoldTheFullReadersTextWhicheverReaderTookThePayload) {
  const std::string payloads[] = {
      // Read in one pass: keys out of order, escapes, numbers the writer spells its own way.
      R"({"sessions":{"b":{"z":[1.50,-0,1E2],"a":"\u00e9\/\n"},"a":{"updatedAt":"1"}},"activeSessionId":"b"})",
      // Left to the full reader: an integer too long for the one-pass reader, a byte order mark.
      R"({"sessions":{"a":{"big":123456789012345678901,"n":-9223372036854775808}}})",
      "\xef\xbb\xbf{\"sessions\":{\"a\":{\"y\":1,\"x\":2}},\"activeSessionId\":\"a\"}",
  };
  // Each payload is saved over the one before, so the comparison of rows also shows that cases
  // left out of the new payload are gone.
  for (const auto& payload : payloads) {
    SCOPED_TRACE(payload);
    ASSERT_TRUE(secure_vault_save(payload).ok());
    // The expected rows come from the full reader and the canonical writer, so a payload taken by
    // the one-pass reader must end in exactly the same bytes. Each payload here needs a "sessions"
    // member, since the loop below reads it without checking.
    const Json value = parse_json_strict(payload).value();
    std::map<std::string, std::string> expected;
    for (const auto& [id, session] : value["sessions"].items()) expected[id] = canonical_json(session);
    EXPECT_EQ(rows(), expected);
    EXPECT_EQ(get_active_session_id().value(), extract_active_session_id(payload));
    // The snapshot holds the payload as it came, byte order mark included.
    EXPECT_EQ(snapshot_text(), payload);
  }
}

// A text nested 50,000 levels deep overflowed the stack wherever it came from, and a stored one
// did so at every load after every restart. Each reader now refuses it like any broken text.
TEST_F(Vault, DeeplyNestedTextsAreRefusedWhereverTheyComeFrom) {
  // The first test of this text goes through a save, which must refuse it before it writes a row
  // or a snapshot.
  const std::string deep = std::string(50000, '[') + std::string(50000, ']');
  const std::string refusal = "nesting deeper than 128 levels";

  Status saved = secure_vault_save("{\"activeSessionId\":\"a\",\"sessions\":{\"a\":" + deep + "}}");
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().find(refusal), std::string::npos) << saved.error();
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(load_snapshot().value(), std::nullopt);

  // A stored row is unreadable: the load passes over it and a save keeps it.
  ASSERT_TRUE(upsert_session("deep", encrypt_with_key(deep, key).value()).ok());
  ASSERT_TRUE(upsert_session("ok", sealed(session("1"), key)).ok());
  // Only "ok" is answered; the row that is too deep neither fails the load nor shows up in it.
  EXPECT_EQ(canonical_json(load()), R"({"activeSessionId":null,"sessions":{"ok":{"title":"t","updatedAt":"1"}}})");
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{}})").ok());
  // The save named no cases, so "ok" was removed, but "deep" counts as unreadable and stays with
  // its text unchanged.
  EXPECT_EQ(rows().at("deep"), deep);
  EXPECT_EQ(rows().size(), 1u);

  // The snapshot and the legacy file feed the rebuild of an empty table: neither gives a case.
  ASSERT_TRUE(replace_all_sessions({}, std::nullopt).ok());
  // The table was just emptied, which is what makes the next load try a rebuild. With both sources
  // refused, the answer is null and not an error.
  store_snapshot("{\"sessions\":{\"s\":" + deep + "}}");
  fixtures::write_file(data_dir() / "vault.enc", deep);
  EXPECT_TRUE(load().is_null());

  // The legacy import refuses what it cannot read, sessions and accounts alike, with the reader's message.
  Status sessions = secure_migrate_legacy(deep, std::nullopt);
  ASSERT_FALSE(sessions.ok());
  EXPECT_NE(sessions.error().find(refusal), std::string::npos) << sessions.error();
  EXPECT_TRUE(rows().empty());
  Status accounts = secure_migrate_legacy(std::nullopt, "{\"ana@x.org\":" + deep + "}");
  // Unlike a load, which passes over what it cannot read, an import has to fail, so that the
  // caller learns that nothing was taken in.
  ASSERT_FALSE(accounts.ok());
  EXPECT_NE(accounts.error().find(refusal), std::string::npos) << accounts.error();
}

TEST_F(Vault, LoadOfAnEmptyStoreAnswersNull) {
  EXPECT_TRUE(load().is_null());
  // Loading must not leave an empty snapshot or a row behind.
  EXPECT_EQ(load_snapshot().value(), std::nullopt);
  EXPECT_TRUE(rows().empty());
}

TEST_F(Vault, LoadSkipsRowsNoKeyOpensAndKeepsTheStoredActiveId) {
  // The table has one row that no known key opens, while the snapshot holds a good case "s".
  // Getting null and not "s" shows that a rebuild depends on the table being empty, not on there
  // being nothing readable in it.
  ASSERT_TRUE(upsert_session("lost", sealed(session("1"), random_key())).ok());
  ASSERT_TRUE(set_active_session_id("lost").ok());
  ASSERT_TRUE(save_snapshot(sealed(Json{{"sessions", {{"s", session("1")}}}}, key)).ok());
  EXPECT_TRUE(load().is_null()) << "no rebuild while the table has a row";
  EXPECT_EQ(rows().size(), 1u);

  ASSERT_TRUE(upsert_session("ok", sealed(session("1"), key)).ok());
  // The stored active id is passed on as it is, even though "lost" is not among the cases
  // answered.
  EXPECT_EQ(canonical_json(load()),
            R"({"activeSessionId":"lost","sessions":{"ok":{"title":"t","updatedAt":"1"}}})");
  ASSERT_TRUE(set_active_session_id(std::nullopt).ok());
  EXPECT_TRUE(load()["activeSessionId"].is_null());
}

TEST_F(Vault, RebuildMergesSnapshotThenLegacyFile) {
  // The snapshot's copy of "a" is dated 2024-01-02 in both cases. A legacy copy of 2024-01-01
  // loses to it, and one of the same date wins, because the legacy file is merged second and ties
  // go to the later source.
  struct Case {
    const char* name;
    std::string legacy_a_updated;
    const char* winner_of_a;
  } cases[] = {
      {"snapshot copy newer", "2024-01-01", "snapshot"},
      {"equal texts: the legacy file, merged last, wins", "2024-01-02", "legacy"},
  };
  for (const auto& c : cases) {
    // Empties the table and clears the active id, so each round rebuilds. Without this the first
    // round's rows would be answered, and its active id would be preferred.
    ASSERT_TRUE(replace_all_sessions({}, std::nullopt).ok());
    const Json snap{{"activeSessionId", "a"}, {"sessions", {{"a", session("2024-01-02", "snapshot")}}}};
    ASSERT_TRUE(save_snapshot(sealed(snap, key)).ok());
    write_legacy_vault(canonical_json(Json{{"activeSessionId", "b"},
                                           {"sessions", {{"a", session(c.legacy_a_updated, "legacy")},
                                                         {"b", session("2023", "legacy")}}}}));
    Json answer = load();
    EXPECT_EQ(answer["sessions"]["a"]["title"], c.winner_of_a) << c.name;
    // "b" exists only in the legacy file and must come through whichever copy of "a" wins.
    EXPECT_EQ(answer["sessions"]["b"]["title"], "legacy") << c.name;
    EXPECT_EQ(answer["activeSessionId"], "a") << c.name << ": the snapshot's, taken first";
    EXPECT_EQ(rows().size(), 2u) << c.name;
    EXPECT_EQ(get_active_session_id().value(), "a") << c.name;
    // A rebuild also stores what it merged: both rows, the active id and a new snapshot with the
    // same content as the answer.
    EXPECT_EQ(snapshot_text(), canonical_json(answer)) << c.name << ": snapshot rewritten as merged";
  }
}

TEST_F(Vault, RebuildPrefersTheStoredActiveIdAndReadsPlainLegacyFiles) {
  // The active id can be stored while the table is empty, and it then comes before any id found in
  // the snapshot or the legacy file.
  ASSERT_TRUE(set_active_session_id("stored").ok());
  // This legacy file is neither encrypted nor wrapped: a bare map of cases, without a "sessions"
  // member.
  fixtures::write_file(data_dir() / "vault.enc", R"({"x":{"updatedAt":"1"}})");
  Json answer = load();
  EXPECT_EQ(answer["activeSessionId"], "stored");
  EXPECT_EQ(answer["sessions"].size(), 1u);
  // The rebuild only reads the legacy file and leaves it as it was.
  EXPECT_EQ(fixtures::read_file(data_dir() / "vault.enc"), R"({"x":{"updatedAt":"1"}})");
}

// A rebuild that merged cases but could not store them still answers them: a null answer would
// make the page save an empty workspace over the only copy.
TEST_F(Vault, RebuildThatCannotWriteStillAnswersTheMergedCases) {
  // The connection is opened first because the trigger needs its table to exist.
  ASSERT_TRUE(open_connection().ok());
  write_legacy_vault(R"({"activeSessionId":"a","sessions":{"a":{"updatedAt":"1"}}})");
  sql("CREATE TRIGGER refuse_all BEFORE INSERT ON investigation_sessions "
      "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END");
  // Every insert is refused, so the cases can come only from what was merged in memory; the table
  // stays empty.
  EXPECT_EQ(canonical_json(load()), R"({"activeSessionId":"a","sessions":{"a":{"updatedAt":"1"}}})");
  EXPECT_TRUE(rows().empty());
}

TEST_F(Vault, SignInPassResealsWhatOpensAndLeavesTheRest) {
  // Sets up one row for each kind of key: "m" under the master key, "l" under a legacy key, "f"
  // under a key nobody passes on, and "s" already under the session key. The snapshot is sealed
  // with the master key and the legacy file with the legacy key, so both old keys are needed.
  const Key master = get_or_create_master_key().value();
  const Key legacy = random_key();
  ASSERT_TRUE(upsert_session("m", sealed(session("1", "under master"), master)).ok());
  ASSERT_TRUE(upsert_session("l", sealed(session("1", "under legacy"), legacy)).ok());
  const std::string foreign = sealed(session("1"), random_key());
  ASSERT_TRUE(upsert_session("f", foreign).ok());
  const std::string current = sealed(session("1", "under the session key"), key);
  ASSERT_TRUE(upsert_session("s", current).ok());
  ASSERT_TRUE(save_snapshot(encrypt_with_key("{\"sessions\":{}}", master).value()).ok());
  const auto vault = data_dir() / "vault.enc";
  fixtures::write_file(vault, envelope_text({2, encrypt_with_key("{\"v\":2}", legacy).value()}));
  // Gives every row the same old write time, so that a row written by the pass can be recognised
  // afterwards by its newer one.
  sql("UPDATE investigation_sessions SET updated_at = '2000-01-01T00:00:00+00:00'");

  // The legacy keys must be handed over before the pass, which can open only what it has a key
  // for; that is why "f" stays closed.
  set_legacy_decrypt_keys({legacy});
  ASSERT_TRUE(migrate_legacy_encryption_to_session_key().ok());

  std::map<std::string, std::string> stored;
  const auto listed = list_session_rows().value();
  for (const auto& row : listed) stored[row.id] = row.payload;
  // Resealing changes the key, not the content: the opened text must be the same as before.
  EXPECT_EQ(decrypt_with_key(stored.at("m"), key).value(), canonical_json(session("1", "under master")));
  EXPECT_EQ(decrypt_with_key(stored.at("l"), key).value(), canonical_json(session("1", "under legacy")));
  EXPECT_EQ(stored.at("f"), foreign);
  EXPECT_EQ(stored.at("s"), current) << "already under the session key: kept as it is";
  EXPECT_EQ(decrypt_with_key(load_snapshot().value().value(), key).value(), "{\"sessions\":{}}");
  auto envelope = read_envelope(fixtures::read_file(vault));
  ASSERT_TRUE(envelope.has_value());
  // The envelope keeps its version; only the payload inside is sealed again.
  EXPECT_EQ(envelope->version, 2u);
  EXPECT_EQ(decrypt_with_key(envelope->payload, key).value(), "{\"v\":2}");

  // Reads the write times through a connection of its own, with a wait of up to 5 seconds should
  // the store hold a lock.
  sqlite3* db = nullptr;
  sqlite3_open((data_dir() / "workspace.db").c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT id FROM investigation_sessions WHERE updated_at = '2000-01-01T00:00:00+00:00'", -1, &s, nullptr);
  std::vector<std::string> untouched;
  while (sqlite3_step(s) == SQLITE_ROW) untouched.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(s, 0)));
  sqlite3_finalize(s);
  sqlite3_close(db);
  // The query sets no order, so the ids are sorted before they are compared.
  std::sort(untouched.begin(), untouched.end());
  EXPECT_EQ(untouched, (std::vector<std::string>{"f", "s"})) << "resealed rows get a new write time";

  // A second pass finds everything under the session key and writes nothing.
  const std::string snapshot_before = load_snapshot().value().value();
  const std::string vault_before = fixtures::read_file(vault);
  ASSERT_TRUE(migrate_legacy_encryption_to_session_key().ok());
  std::map<std::string, std::string> again;
  const auto listed_again = list_session_rows().value();
  for (const auto& row : listed_again) again[row.id] = row.payload;
  // Compares the encrypted texts, so even a reseal with the same key and content would count as a
  // write if it gave a different text.
  EXPECT_EQ(again, stored);
  EXPECT_EQ(load_snapshot().value().value(), snapshot_before);
  EXPECT_EQ(fixtures::read_file(vault), vault_before);
}

// What the store notes of the rows it sealed or opened only spares it opening them again; a row
// changed by another writer is still seen as changed, and nothing noted survives a change of key.
TEST_F(Vault, NotedRowsNeverHideAChange) {
  // The save seals both rows itself and so may note what they hold.
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"a":{"v":1},"b":{"v":1}}})").ok());
  ASSERT_TRUE(upsert_session("a", sealed(Json{{"v", 9}}, key)).ok());  // another writer
  // The payload asks for the same {"v":1} that the first save stored. A save that relied on its
  // note would take "a" for unchanged and leave the other writer's 9 in place.
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"a":{"v":1}}})").ok());
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"a", R"({"v":1})"}}));

  secure_auth_logout();
  // Under the new key the old row of "a" cannot be opened. A note kept from the first key would
  // still call it readable, and the empty save would then delete it.
  sign_in_with(random_key());
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{}})").ok());
  EXPECT_EQ(rows(), (std::map<std::string, std::string>{{"a", "<unreadable>"}}))
      << "the first key's row is no longer readable, so the save keeps it";
}

TEST_F(Vault, SignInPassNeverRewritesPlainOrVersionOneLegacyFiles) {
  const auto vault = data_dir() / "vault.enc";
  // Both texts must come out byte for byte as they went in, unlike the version 2 envelope in the
  // test of the sign-in pass, which is sealed again.
  for (const std::string& text : {std::string(R"({"a":{}})"),
                                 "{\"version\":1,\"payload\":\"" + encrypt_with_key("{}", key).value() + "\"}"}) {
    fixtures::write_file(vault, text);
    ASSERT_TRUE(migrate_legacy_encryption_to_session_key().ok());
    EXPECT_EQ(fixtures::read_file(vault), text);
  }
  secure_auth_logout();
  EXPECT_TRUE(migrate_legacy_encryption_to_session_key().ok()) << "nothing to do without a session key";
}

}  // namespace
