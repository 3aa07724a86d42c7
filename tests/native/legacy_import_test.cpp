/*
 * Seeds a signed-in store with rows, a sealed snapshot, a legacy vault file or an account file,
 * runs secure_migrate_legacy, and reads the store back to see what the import kept. Handed
 * sessions are merged with the snapshot and the legacy file, and the result goes to both the
 * session table and the snapshot; handed accounts are added to auth.json. The sessions half is
 * checked before anything is written, so a failure there must leave the rows, the active id, the
 * snapshot and the accounts as they were.
 */
#include <gtest/gtest.h>

#include "session_rows.h"
#include "store_fixture.h"
#include "vault.h"

using namespace lumivane;
using fixtures::random_key;

namespace {

class LegacyImport : public fixtures::SignedInStoreTest {
 protected:
  // std::nullopt stands for an argument that was not handed in at all, which is a different input
  // from blank text or "{}".
  Status import(std::optional<std::string> sessions, std::optional<std::string> accounts = std::nullopt) {
    return secure_migrate_legacy(sessions, accounts);
  }
};

// Answers "" for a row without a title. The row must be JSON, so the "<unreadable>" that rows()
// gives for a row it cannot open must not be passed here.
std::string title_of(const std::string& row_text) { return Json::parse(row_text).value("title", ""); }

// Absent text, blank text and exactly "{}" for the sessions all skip the merge. The surviving
// active id proves it: a merge would have replaced it with that of the handed text, which has
// none.
TEST_F(LegacyImport, AbsentArgumentsChangeNothing) {
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"a":{}},"activeSessionId":"a"})").ok());
  ASSERT_TRUE(import(std::nullopt, std::nullopt).ok());
  ASSERT_TRUE(import(std::string("{}"), std::string(" \n ")).ok());
  ASSERT_TRUE(import(std::string("\t"), std::nullopt).ok());
  EXPECT_EQ(rows().size(), 1u);
  EXPECT_EQ(get_active_session_id().value(), "a");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "auth.json"));
}

// Sources are merged as handed, snapshot, legacy, and a later one replaces a session unless its
// updatedAt is older. In the second case the snapshot's 2024-02 ties with the handed 2024-02 and
// wins, then the legacy 2024-01 loses; in the third the legacy copy wins the last tie.
TEST_F(LegacyImport, HandedSnapshotAndLegacyCopiesMergeInThatOrder) {
  struct Case {
    const char* name;
    const char* handed, *snapshot, *legacy;
    const char* winner;
  } cases[] = {
      {"handed newer", "2024-03", "2024-02", "2024-01", "handed"},
      {"handed equals snapshot", "2024-02", "2024-02", "2024-01", "snapshot"},
      {"all equal: legacy file merged last", "2024-02", "2024-02", "2024-02", "legacy"},
  };
  for (const auto& c : cases) {
    // All three workspaces use the session id "a" so that they collide, and each carries its own
    // active id to show whose is taken.
    auto ws = [](const std::string& updated, const std::string& title, const std::string& active) {
      return canonical_json(Json{{"activeSessionId", active},
                                 {"sessions", {{"a", {{"updatedAt", updated}, {"title", title}}}}}});
    };
    // Both stored sources are set again in each round because the import rewrites the snapshot.
    // The table keeps the previous round's row, dated 2024-03 after the first case, and that row
    // must not win the second: readable rows are no source of the merge.
    store_snapshot(ws(c.snapshot, "snapshot", "snap-active"));
    write_legacy_vault(ws(c.legacy, "legacy", "legacy-active"));
    ASSERT_TRUE(import(ws(c.handed, "handed", "a")).ok()) << c.name;
    EXPECT_EQ(title_of(rows().at("a")), c.winner) << c.name;
    EXPECT_EQ(get_active_session_id().value(), "a") << c.name << ": only the handed active id counts";
    const std::string snap = snapshot_text();
    EXPECT_EQ(Json::parse(snap)["sessions"]["a"]["title"], c.winner) << c.name;
    EXPECT_EQ(Json::parse(snap)["activeSessionId"], "a") << c.name;
  }
}

TEST_F(LegacyImport, ExactlyEmptyObjectIsSkippedButASpacedOneIsMerged) {
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"stored":{}},"activeSessionId":"stored"})").ok());
  store_snapshot(R"({"sessions":{"from-snapshot":{}}})");
  // Sealed under a key that is not the session's, so this row cannot be opened and stands for data
  // the import must not throw away.
  const std::string foreign = encrypt_with_key("{}", random_key()).value();
  ASSERT_TRUE(upsert_session("foreign", foreign).ok());

  ASSERT_TRUE(import(std::string("{}")).ok());
  EXPECT_EQ(rows().size(), 2u);

  ASSERT_TRUE(import(std::string(" {}")).ok());
  auto r = rows();
  // The count is 2 before and after, so the names decide: "stored" and "foreign" have become
  // "from-snapshot" and "foreign".
  EXPECT_EQ(r.size(), 2u) << "the merge replaces the table; the unreadable row stays";
  EXPECT_TRUE(r.count("from-snapshot"));
  EXPECT_EQ(r.at("foreign"), "<unreadable>");
  EXPECT_EQ(get_active_session_id().value(), std::nullopt) << "handed text has no active id";
}

// A handed copy that cannot be read fails the import: answering success would let the page drop
// the only copy of what it holds.
TEST_F(LegacyImport, UnreadableHandedSessionsFailAndChangeNothing) {
  // The brackets balance, 200 opened and 200 closed, so this text is well formed and only its
  // depth can get it refused.
  const std::string deep = R"({"sessions":{"a":{"riskReview":)" + std::string(200, '[') + std::string(200, ']') + "}}}";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"not JSON", "not json at all"},
      {"cut short", R"({"sessions":{"a":{"title":"x"})"},
      {"nested past the reader's bound", deep},
      {"a lone surrogate", R"({"sessions":{"a":{"title":"\ud800"}}})"},
      {"text after the value", R"({"sessions":{}} x)"},
      {"a list", R"([{"id":"a"}])"},
      {"sessions that are no map", R"({"sessions":null,"activeSessionId":"a"})"},
      {"a case that is no object", R"({"sessions":{"a":5}})"},
  };
  // This account would import without trouble on its own, so a missing auth.json shows that the
  // failed sessions held it back.
  const std::string account = R"({"ana@x.org":{"user":["u","Ana","ana@x.org","analyst","t"],"passcode":"p"}})";
  store_snapshot(R"({"sessions":{"s":{"title":"stored"}},"activeSessionId":"s"})");
  ASSERT_TRUE(secure_vault_save(R"({"sessions":{"s":{"title":"stored"}},"activeSessionId":"s"})").ok());
  // Taken once before the loop, so every case is compared with the same starting text.
  const std::string snapshot = snapshot_text();
  for (const auto& c : cases) {
    Status st = import(c.text, account);
    EXPECT_FALSE(st.ok()) << c.name;
    auto r = rows();
    ASSERT_EQ(r.size(), 1u) << c.name;
    EXPECT_EQ(title_of(r.at("s")), "stored") << c.name;
    EXPECT_EQ(get_active_session_id().value(), "s") << c.name;
    EXPECT_EQ(snapshot_text(), snapshot) << c.name;
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "auth.json")) << c.name << ": the accounts wait too";
  }
}

// Unlike an unreadable row, which is carried along, an unreadable snapshot ends the import. The
// sealed text is a harmless "{}" and both arguments are well formed, which leaves the key as the
// only cause.
TEST_F(LegacyImport, SnapshotNoKeyOpensStopsEverythingBeforeWriting) {
  ASSERT_TRUE(save_snapshot(encrypt_with_key("{}", random_key()).value()).ok());
  Status st = import(std::string(R"({"sessions":{"a":{}}})"),
                     std::string(R"({"ana@x.org":{"user":["u","Ana","ana@x.org","analyst","t"],"passcode":"p"}})"));
  EXPECT_EQ(st.error(), "Unable to decrypt workspace payload");
  EXPECT_TRUE(rows().empty());
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "auth.json"));
}

TEST_F(LegacyImport, AccountsInObjectAndArrayFormsJoinTheAccountFile) {
  AuthFile file;
  file.accounts["kept@x.org"] = StoredAccount{{"k", "Kept", "kept@x.org", "lead", "t0"}, "$argon2id$stored"};
  ASSERT_TRUE(save_auth_file(file).ok());
  // One of these four keys is already stored, and the stored account wins. In the object form the
  // field order is free and an unknown field such as "extra" is ignored; the array form goes by
  // position.
  const std::string accounts = R"({
    "kept@x.org": {"user": {"id":"other","name":"New","email":"e","role":"r","createdAt":"t"}, "passcode": "whatever1"},
    "ana@x.org": {"passcode": "short", "user": {"createdAt":"t1","role":"analyst","email":"Ana@X.org","name":"Ana","id":"u-ana","extra":1}},
    "bea@x.org": [["u-bea","Bea","bea@x.org","analyst","t2"], "bea-passcode"],
    "Carla@X.org": {"user": {"id":"u-c","name":"Carla","email":"c","role":"r","createdAt":"t"}, "passcode": "carla-passcode"}
  })";
  ASSERT_TRUE(import(std::nullopt, accounts).ok());
  AuthFile after = load_auth_file().value();
  ASSERT_EQ(after.accounts.size(), 4u);
  EXPECT_EQ(after.accounts.at("kept@x.org").password_hash, "$argon2id$stored");
  EXPECT_EQ(after.accounts.at("kept@x.org").user.name, "Kept");
  EXPECT_EQ(after.accounts.at("ana@x.org").user.email, "Ana@X.org") << "imported unchanged";
  EXPECT_EQ(after.accounts.at("bea@x.org").user.id, "u-bea");
  EXPECT_TRUE(after.accounts.count("Carla@X.org")) << "kept under the key as handed";
  // The handed passcode is plain text and is hashed on the way in, even one of five characters.
  EXPECT_TRUE(verify_passcode("short", after.accounts.at("ana@x.org").password_hash));

  // Ends the fixture's own session first, so that what follows rests on the imported account.
  secure_auth_logout();
  auto ana = secure_auth_login("ana@x.org", "short");
  ASSERT_TRUE(ana.ok()) << ana.error();
  EXPECT_EQ(ana->user.id, "u-ana");
  // The key kept its capitals, so signing in with the lower-case address does not find the
  // account.
  EXPECT_EQ(secure_auth_login("carla@x.org", "carla-passcode").error(), "invalid");
}

// A repeated field is an error here, although an ordinary parse into a JSON object would fold the
// two into one; it has to be noticed while the text is being read.
TEST_F(LegacyImport, MalformedAccountTextsAddNobody) {
  const std::string user = R"({"id":"u","name":"n","email":"e","role":"r","createdAt":"t"})";
  struct Case {
    const char* name;
    std::string text;
    std::string message_part;
  } cases[] = {
      {"a list", "[]", "expected a map"},
      {"no passcode", R"({"a@x.org":{"user":)" + user + "}}", "missing field `passcode`"},
      {"passcode twice", R"({"a@x.org":{"passcode":"p","passcode":"p","user":)" + user + "}}",
       "duplicate field `passcode`"},
      {"user field twice", R"({"a@x.org":{"passcode":"p","user":{"id":"u","id":"v","name":"n","email":"e","role":"r","createdAt":"t"}}})",
       "duplicate field `id`"},
      {"short account array", R"({"a@x.org":[)" + user + "]}",
       "invalid length 1, expected struct LegacyAccount with 2 elements"},
      {"short user array", R"({"a@x.org":[["u","n"],"p"]})",
       "invalid length 2, expected struct LegacyUser with 5 elements"},
      {"account a text", R"({"a@x.org":"p"})", "expected struct LegacyAccount"},
      {"not JSON", "{", "parse error"},
  };
  for (const auto& c : cases) {
    Status st = import(std::nullopt, c.text);
    ASSERT_FALSE(st.ok()) << c.name;
    EXPECT_NE(st.error().find(c.message_part), std::string::npos) << c.name << ": " << st.error();
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "auth.json")) << c.name;
  }
  // An empty map is a valid import and creates the account file, whereas blank text creates none.
  // The comparison is byte for byte: two-space indent and no newline at the end.
  ASSERT_TRUE(import(std::nullopt, std::string("{}")).ok());
  EXPECT_EQ(fixtures::read_file(data_dir() / "auth.json"), "{\n  \"version\": 1,\n  \"accounts\": {}\n}");
}

// Repeated account keys are not refused as repeated fields within an account are: the later entry
// replaces the earlier one.
TEST_F(LegacyImport, RepeatedAccountKeyKeepsTheLastEntry) {
  ASSERT_TRUE(import(std::nullopt, std::string(
      R"({"a@x.org":[["u1","First","e","r","t"],"p1"],"a@x.org":[["u2","Second","e","r","t"],"p2"]})")).ok());
  EXPECT_EQ(load_auth_file().value().accounts.at("a@x.org").user.name, "Second");
}

}  // namespace
