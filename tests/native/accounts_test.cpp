/*
 * Runs the account file reader and the sign-in commands against a data directory on disk, from
 * e-mail normalising and registering to the tie between an account's passcode and the stored data
 * key. The reader tests feed text straight to the parser; the fixture tests plant or inspect files
 * and then call the commands. The unlocked state and the session key sit behind free functions and
 * carry over from one call to the next, so tests sign out where they need a locked start. Many
 * checks compare error texts literally, so rewording `validation`, `exists` or `invalid` breaks
 * them.
 */
#include <gtest/gtest.h>

#include <set>

#include <argon2.h>

#include "accounts.h"
#include "store/envelope.h"
#include "store/keys.h"
#include "store_fixture.h"
#include "util/files.h"

using namespace lumivane;

namespace {

class Accounts : public fixtures::StoreTest {
 protected:
  // Tests read and write this file directly, past the commands, to plant broken content and to
  // compare exact bytes.
  std::filesystem::path auth_path() const { return data_dir() / "auth.json"; }
};

// A complete user with its five fields. The refusal table replaces it with variants that repeat,
// drop or mistype one of them.
const char kUser[] =
    R"({"id":"u1","name":"Ana","email":"ana@x.org","role":"analyst","createdAt":"2025-01-01T00:00:00+00:00"})";

// The version is pasted in as text so that cases can pass `-1`, `1.0`, `"1"` or 4294967296, which
// a u32 argument could not carry.
std::string account_file(const std::string& version, const std::string& accounts) {
  return "{\"version\":" + version + ",\"accounts\":" + accounts + "}";
}
// `hash` is pasted as raw JSON, so the default brings its own quotes. That default is no complete
// PHC string, and the reader still takes it: the hash is not examined until a sign-in.
std::string one_account(const std::string& user = kUser, const std::string& hash = "\"$argon2id$x\"") {
  return "{\"ana@x.org\":{\"user\":" + user + ",\"passwordHash\":" + hash + "}}";
}

// The duplicate rule depends on where a key stands. Unknown keys may repeat and a repeated e-mail
// keeps its later entry, while a known field given twice is refused in the next test.
TEST(AuthFileReader, AcceptsWhatTheFormatAllows) {
  struct Case {
    const char* name;
    std::string text;
    std::uint32_t version;
    std::string name_of_ana;
  } cases[] = {
      {"plain", account_file("1", one_account()), 1, "Ana"},
      {"other version kept", account_file("7", one_account()), 7, "Ana"},
      {"largest version", account_file("4294967295", one_account()), 4294967295u, "Ana"},
      {"unknown keys at every level, repeated or not",
       R"({"x":1,"x":2,"version":1,"accounts":{"ana@x.org":{"note":[],"user":{"id":"u1","name":"Ana","email":"ana@x.org","role":"r","createdAt":"t","extra":0,"extra":1},"passwordHash":"h"}}})",
       1, "Ana"},
      {"repeated e-mail keeps the last entry",
       R"({"version":1,"accounts":{"ana@x.org":{"user":{"id":"u0","name":"Old","email":"e","role":"r","createdAt":"t"},"passwordHash":"h"},)"
       R"("ana@x.org":{"user":{"id":"u1","name":"Ana","email":"e","role":"r","createdAt":"t"},"passwordHash":"h"}}})",
       1, "Ana"},
      {"white space around", " \n\t" + account_file("1", one_account()) + "\n ", 1, "Ana"},
  };
  for (const auto& c : cases) {
    auto file = parse_auth_file(c.text);
    ASSERT_TRUE(file.ok()) << c.name << ": " << file.error();
    EXPECT_EQ(file->version, c.version) << c.name;
    // One entry is expected even where the e-mail appears twice. The size is asserted before
    // `at()`, which throws on a missing key.
    ASSERT_EQ(file->accounts.size(), 1u) << c.name;
    EXPECT_EQ(file->accounts.at("ana@x.org").user.name, c.name_of_ana) << c.name;
  }
}

// The version is judged by its written form and range: `1.0` is refused although it equals 1, and
// 4294967296 is one past the largest u32 accepted above.
TEST(AuthFileReader, RefusesBrokenFiles) {
  struct Case {
    const char* name;
    std::string text;
    std::string message_part;
  } cases[] = {
      {"version twice", R"({"version":1,"version":1,"accounts":{}})", "duplicate field `version`"},
      {"accounts twice", R"({"version":1,"accounts":{},"accounts":{}})", "duplicate field `accounts`"},
      {"hash twice", "{\"version\":1,\"accounts\":{\"a\":{\"user\":" + std::string(kUser) +
                         ",\"passwordHash\":\"h\",\"passwordHash\":\"h\"}}}",
       "duplicate field `passwordHash`"},
      {"user id twice",
       account_file("1", one_account(R"({"id":"a","id":"b","name":"n","email":"e","role":"r","createdAt":"t"})")),
       "duplicate field `id`"},
      {"trailing text", account_file("1", "{}") + " x", "syntax error"},
      {"two values", account_file("1", "{}") + "{}", "syntax error"},
      {"negative version", account_file("-1", "{}"), "expected u32"},
      {"version too large", account_file("4294967296", "{}"), "expected u32"},
      {"fractional version", account_file("1.0", "{}"), "expected u32"},
      {"version as text", account_file("\"1\"", "{}"), "expected u32"},
      {"no accounts", R"({"version":1})", "missing field `accounts`"},
      {"no version", R"({"accounts":{}})", "missing field `version`"},
      {"accounts as a list", account_file("1", "[]"), "expected a map"},
      {"user without createdAt",
       account_file("1", one_account(R"({"id":"a","name":"n","email":"e","role":"r"})")),
       "missing field `createdAt`"},
      {"name as a number",
       account_file("1", one_account(R"({"id":"a","name":5,"email":"e","role":"r","createdAt":"t"})")),
       "expected a string"},
      {"hash missing", "{\"version\":1,\"accounts\":{\"a\":{\"user\":" + std::string(kUser) + "}}}",
       "missing field `passwordHash`"},
      {"a list at the top", "[1,{}]", "expected struct AuthFile"},
  };
  for (const auto& c : cases) {
    auto file = parse_auth_file(c.text);
    ASSERT_FALSE(file.ok()) << c.name;
    // Comparing a part of the message leaves the text around it, such as a position, free to
    // change.
    EXPECT_NE(file.error().find(c.message_part), std::string::npos) << c.name << ": " << file.error();
  }
}

// Expects full Unicode case mapping, not a byte-by-byte one: a capital sigma at the end of a word
// becomes `ς` and elsewhere `σ`, and `İ` grows from one code point to two. U+200B stays because
// Unicode does not class it as white space.
TEST(NormalizedEmail, TrimsUnicodeSpaceAndLowerCasesFully) {
  struct Case {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"ASCII with spaces", "  Ana.Silva@Example.ORG \t\n", "ana.silva@example.org"},
      {"no-break and em spaces", "\u00A0Ana@X.org\u2003", "ana@x.org"},
      {"zero-width space is not white space", "\u200BAna@x.org", "\u200Bana@x.org"},
      {"accented capitals", "ÀNGELA@CORREIO.PT", "àngela@correio.pt"},
      {"final sigma", "ΟΔΥΣΣΕΑΣ@X.GR", "οδυσσεας@x.gr"},
      {"dotted capital I becomes two code points", "İLKE@x.tr", "i\u0307lke@x.tr"},
      {"only spaces", " \u3000 ", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_email(c.in), c.out) << c.name;
}

TEST_F(Accounts, RegisterValidatesBeforeTouchingAnyFile) {
  // The broken file is planted first: a command that read it before checking its arguments would
  // answer with a parse error instead of `validation`.
  fixtures::write_file(auth_path(), "{broken");
  struct Case {
    const char* name;
    const char* user_name;
    const char* email;
    const char* passcode;
  } cases[] = {
      {"7-byte passcode", "Ana", "ana@x.org", "1234567"},
      {"name of spaces", " \u00A0 ", "ana@x.org", "12345678"},
      {"empty e-mail", "Ana", "", "12345678"},
      {"e-mail of spaces", "Ana", " \t ", "12345678"},
      {"three two-byte characters", "Ana", "ana@x.org", "ééé"},
  };
  // The passcode minimum counts bytes, not characters: `ééé` is 3 × 2 = 6 bytes and is refused,
  // while the `éééé` used further down reaches 8 and passes.
  for (const auto& c : cases) {
    auto r = secure_auth_register(c.user_name, c.email, c.passcode, "");
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error(), "validation") << c.name;
  }
  EXPECT_EQ(fixtures::read_file(auth_path()), "{broken");
  // A valid request meets the malformed file and gets the reader's text.
  auto r = secure_auth_register("Ana", "ana@x.org", "éééé", "");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error(), "validation");
  EXPECT_NE(r.error().find("parse error"), std::string::npos) << r.error();
  EXPECT_FALSE(secure_is_unlocked());
}

TEST_F(Accounts, RegisterWritesTheAccountFileAndSignsIn) {
  // With nothing registered yet, the answer must be a plain false rather than an error.
  EXPECT_FALSE(secure_has_accounts().value());
  auto s = secure_auth_register("  Ana Silva ", "  Ana@X.org ", "éééé", "");  // 8 bytes
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->user.name, "Ana Silva");
  EXPECT_EQ(s->user.email, "ana@x.org");
  // The role was passed in empty and is filled in. A role of one space is kept as given, as the
  // login test below shows.
  EXPECT_EQ(s->user.role, "analyst");
  EXPECT_EQ(s->user.id.size(), 36u);
  EXPECT_NE(s->token, s->user.id);
  // The last six characters are the UTC offset, which must be written as `+00:00` and not as `Z`.
  EXPECT_EQ(s->user.created_at.substr(s->user.created_at.size() - 6), "+00:00");
  EXPECT_TRUE(secure_is_unlocked());
  EXPECT_TRUE(secure_has_accounts().value());

  const std::string text = fixtures::read_file(auth_path());
  EXPECT_EQ(fixtures::file_mode(auth_path()), 0600u);
  // Pins key order and the two-space indent byte for byte. The creation time and the password hash
  // differ from run to run, so the comparison stops before them and resumes at the closing braces.
  const std::string expected_head = "{\n  \"version\": 1,\n  \"accounts\": {\n    \"ana@x.org\": {\n"
                                    "      \"user\": {\n        \"id\": \"" + s->user.id + "\",\n"
                                    "        \"name\": \"Ana Silva\",\n        \"email\": \"ana@x.org\",\n"
                                    "        \"role\": \"analyst\",\n        \"createdAt\": \"";
  EXPECT_EQ(text.substr(0, expected_head.size()), expected_head);
  const std::string tail = "\"\n    }\n  }\n}";
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << "no final line break";

  // Normalising turns this into the address already stored. The name and passcode are valid, so
  // the refusal can only come from the duplicate.
  auto again = secure_auth_register("Other", "ANA@x.ORG", "12345678", "lead");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "exists");
}

// A store command that still finds the workspace unlocked must have read the key generation
// from before the sign-out: by the time the session key goes (its forgetters run first), the
// workspace is locked, or a save could seal the analyst's cases under the master key.
bool g_unlocked_as_keys_went = false;
TEST_F(Accounts, ASignOutLocksTheWorkspaceBeforeItsKeysGo) {
  ASSERT_TRUE(secure_auth_register("Ana", "ana@x.org", "correct horse", "analyst").ok());
  forget_at_session_key_change([] { g_unlocked_as_keys_went = secure_is_unlocked(); });
  // Set to true after the hook is registered, so the false expected below has to come from the
  // hook itself. If it did not run at sign-out, the flag would stay true and the test would fail.
  g_unlocked_as_keys_went = true;
  secure_auth_logout();
  EXPECT_FALSE(g_unlocked_as_keys_went);
}

TEST_F(Accounts, LoginFindsTheAccountInAnyCaseAndRefusesOthersAlike) {
  const AuthUser user = secure_auth_register("Ana", "ana@x.org", "correct horse", " ").value().user;
  EXPECT_EQ(user.role, " ");
  secure_auth_logout();
  EXPECT_FALSE(secure_is_unlocked());

  auto first = secure_auth_login("  ANA@X.Org\n", "correct horse");
  ASSERT_TRUE(first.ok()) << first.error();
  // A second sign-in without a sign-out between is accepted: it yields the same user under a new
  // token.
  auto second = secure_auth_login("ana@x.org", "correct horse");
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(auth_session_json(*first)["user"], auth_session_json(*second)["user"]);
  EXPECT_EQ(first->user.id, user.id);
  EXPECT_NE(first->token, second->token);

  secure_auth_logout();
  // An unknown e-mail, a passcode with one extra space and an empty passcode get the same answer,
  // which therefore does not reveal whether the account exists. The middle case also shows that
  // passcodes are not trimmed.
  for (auto [email, passcode] : {std::pair{"nobody@x.org", "correct horse"},
                                 std::pair{"ana@x.org", "correct horse "},
                                 std::pair{"ana@x.org", ""}}) {
    auto r = secure_auth_login(email, passcode);
    ASSERT_FALSE(r.ok()) << email;
    EXPECT_EQ(r.error(), "invalid") << email << " / '" << passcode << "'";
  }
  EXPECT_FALSE(secure_is_unlocked()) << "a failed login leaves the signed-out state";
}

TEST_F(Accounts, LoginPassesOnAStoredHashThatIsNoPhcString) {
  AuthFile file;
  // Saving takes any text as the hash, so the bad format comes to light at sign-in, with an error
  // of its own instead of `invalid`.
  file.accounts["ana@x.org"] = StoredAccount{{"u1", "Ana", "ana@x.org", "analyst", "t"}, "plain:passcode"};
  ASSERT_TRUE(save_auth_file(file).ok());
  auto r = secure_auth_login("ana@x.org", "passcode");
  ASSERT_FALSE(r.ok());
  // rfind() with position 0 tests for a prefix, so the detail after it may vary.
  EXPECT_EQ(r.error().rfind("password hash string invalid", 0), 0u) << r.error();
}

// A tampered account file could ask the sign-in for t=4000000000 and hold the window for good.
// A hash asking for more than the bounds (far above the store's own) fails like a wrong passcode.
TEST_F(Accounts, LoginRefusesHashesThatAskForExcessiveWork) {
  const std::string passcode = "correct horse";
  const std::string salt = "0123456789abcdef";
  // Computes a genuine hash of the right passcode with `t` passes, `m` KiB of memory and `p`
  // lanes.
  auto hash_with = [&](std::uint32_t t, std::uint32_t m, std::uint32_t p) {
    std::string out(256, '\0');
    EXPECT_EQ(argon2id_hash_encoded(t, m, p, passcode.data(), passcode.size(), salt.data(), salt.size(), 32,
                                    out.data(), out.size()),
              ARGON2_OK);
    // The library ends its text with a NUL; going through c_str() drops the unused rest of the 256
    // bytes.
    return std::string(out.c_str());
  };
  // Rewrites the parameters in the text without computing anything, since a hash of four billion
  // passes could not be made in a test. The 15 is the length of `m=19456,t=2,p=1`.
  auto with_params = [&](const std::string& params) {
    std::string phc = hash_with(2, 19456, 1);
    return phc.replace(phc.find("m=19456,t=2,p=1"), 15, params);
  };
  struct Case {
    const char* name;
    std::string phc;
    bool signs_in;
  } cases[] = {
      {"the store's own parameters", hash_with(2, 19456, 1), true},
      {"other parameters within the bounds", hash_with(3, 32768, 2), true},
      {"17 passes", hash_with(17, 19456, 1), false},
      {"four billion passes", with_params("m=19456,t=4000000000,p=1"), false},
      {"4 GiB of memory", with_params("m=4194304,t=2,p=1"), false},
      {"64 lanes", with_params("m=19456,t=2,p=64"), false},
      {"a count of 20 digits", with_params("m=19456,t=00000000000000000002,p=1"), false},
  };
  // The hash of 17 passes is genuine, so its `invalid` comes from the bound and not from a
  // mismatch. 4194304 KiB are 4 GiB, and the count of 20 digits is refused although its value is
  // just 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes what an earlier case left behind, so each sign-in starts from its own account file
    // alone; save_auth_file() then has to make the directory again.
    std::filesystem::remove_all(data_dir());
    AuthFile file;
    file.accounts["ana@x.org"] = StoredAccount{{"u1", "Ana", "ana@x.org", "analyst", "t"}, c.phc};
    ASSERT_TRUE(save_auth_file(file).ok());
    auto r = secure_auth_login("ana@x.org", passcode);
    EXPECT_EQ(r.ok() ? "signed in" : r.error(), c.signs_in ? "signed in" : "invalid");
    secure_auth_logout();
  }
}

TEST_F(Accounts, KeepsAnUnusualVersionWhenWritingBack) {
  fixtures::write_file(auth_path(), account_file("7", "{}"));
  ASSERT_TRUE(secure_auth_register("Ana", "ana@x.org", "12345678", "").ok());
  EXPECT_EQ(load_auth_file().value().version, 7u);
  // Checks the bytes as well as the parsed value: the version read from the file is written back,
  // not reset to 1.
  EXPECT_EQ(fixtures::read_file(auth_path()).rfind("{\n  \"version\": 7,\n", 0), 0u);
}

// A register that could never sign in is refused before the account file changes.
TEST_F(Accounts, SecondAccountThatCannotOpenTheDataKeyIsNotSaved) {
  // Ana's sign-up creates the data key under her passcode. Bea's passcode cannot open it, so her
  // request fails in decryption although her details are valid.
  auto ana = secure_auth_register("Ana", "ana@x.org", "correct horse", "");
  ASSERT_TRUE(ana.ok());
  const std::string before = fixtures::read_file(auth_path());
  const std::string key_file = fixtures::read_file(data_dir() / "data-key.enc");

  auto bea = secure_auth_register("Bea", "bea@x.org", "battery staple", "");
  ASSERT_FALSE(bea.ok());
  EXPECT_EQ(bea.error(), "AES-256-GCM authentication failed");
  EXPECT_EQ(fixtures::read_file(auth_path()), before);
  EXPECT_EQ(fixtures::read_file(data_dir() / "data-key.enc"), key_file);
  EXPECT_TRUE(secure_is_unlocked()) << "the signed-in state stays Ana's";
  // Bea's failed attempt must not have replaced or cleared the key held for Ana's session.
  EXPECT_EQ(session_data_key(), get_or_create_master_key().value());
}

// Someone removed the data key and registered anew: the first account's right passcode no longer
// opens the key, which is said apart from a wrong passcode.
TEST_F(Accounts, ARightPasscodeWhoseDataKeyWasReplacedIsNotCalledInvalid) {
  ASSERT_TRUE(secure_auth_register("Ana", "ana@x.org", "correct horse", "").ok());
  secure_auth_logout();
  std::filesystem::remove(data_dir() / "data-key.enc");
  // With the key file gone, this sign-up creates a new key under Bea's passcode, while Ana's entry
  // stays in the account file.
  ASSERT_TRUE(secure_auth_register("Bea", "bea@x.org", "battery staple", "").ok());
  secure_auth_logout();

  // Ana's key cannot be opened with either passcode, yet her mistyped one still gives `invalid`:
  // the passcode is judged before the key. Bea's row shows that the new key itself works.
  const std::pair<std::pair<const char*, const char*>, std::string> cases[] = {
      {{"ana@x.org", "correct horse"}, std::string(kDataKeyOfAnotherAccount)},
      {{"ana@x.org", "correct horsE"}, "invalid"},
      {{"nobody@x.org", "correct horse"}, "invalid"},
      {{"bea@x.org", "battery staple"}, "signed in"},
  };
  for (const auto& [who, answer] : cases) {
    auto r = secure_auth_login(who.first, who.second);
    EXPECT_EQ(r.ok() ? "signed in" : r.error(), answer) << who.first << " / " << who.second;
    EXPECT_EQ(secure_is_unlocked(), r.ok());
    secure_auth_logout();
  }
}

TEST_F(Accounts, AFailedWriteLeavesTheOldFilesWhole) {
  ASSERT_TRUE(secure_auth_register("Ana", "ana@x.org", "correct horse", "").ok());
  const auto integrations = data_dir() / "integrations.json";
  ASSERT_TRUE(write_encrypted_file(integrations, "{\"old\":true}").ok());
  const std::string auth_before = fixtures::read_file(auth_path());
  const std::string integrations_before = fixtures::read_file(integrations);

  AuthFile file = load_auth_file().value();
  // The copied entry makes the new content differ from the old, so an overwrite would show in the
  // comparison below.
  file.accounts["bea@x.org"] = file.accounts.at("ana@x.org");
  set_private_write_fault_for_tests(40);
  Status auth = save_auth_file(file);
  Status config = write_encrypted_file(integrations, "{\"new\":true}");
  // The fault is lifted right after the two writes, before the checks; left in place it could
  // reach writes made by later tests.
  set_private_write_fault_for_tests(std::nullopt);

  EXPECT_EQ(auth.error(), "No space left on device (os error 28)");
  EXPECT_EQ(config.error(), "No space left on device (os error 28)");
  EXPECT_EQ(fixtures::read_file(auth_path()), auth_before);
  EXPECT_EQ(fixtures::read_file(integrations), integrations_before);
  // The full directory listing is compared, so a temporary file left by either failed write would
  // show up as an extra name.
  std::set<std::string> entries;
  for (const auto& e : std::filesystem::directory_iterator(data_dir())) entries.insert(e.path().filename().string());
  EXPECT_EQ(entries, (std::set<std::string>{"auth.json", "data-key.enc", "integrations.json"})) << "no leftovers";
}

TEST_F(Accounts, LogoutAlwaysAnswersAndLocks) {
  // Signing out with nobody signed in must be harmless.
  secure_auth_logout();
  EXPECT_FALSE(secure_is_unlocked());
  ASSERT_TRUE(secure_auth_register("Ana", "ana@x.org", "correct horse", "").ok());
  EXPECT_TRUE(session_data_key().has_value());
  secure_auth_logout();
  EXPECT_FALSE(secure_is_unlocked());
  EXPECT_FALSE(session_data_key().has_value());
  // After the sign-out the key is gone and require_unlocked() answers with an error, which is what
  // commands that need an open workspace can rely on.
  EXPECT_EQ(require_unlocked().error(), "Vault locked");
}

}  // namespace
