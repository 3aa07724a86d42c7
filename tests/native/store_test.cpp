/*
 * Tests the encrypted store from end to end: sealing text with AES-256-GCM, keeping a master key
 * in the keychain, wrapping a data key under a passcode, and writing config files as envelopes.
 * Keys go from the keychain or the passcode into process-wide state (session key, legacy keys,
 * unlocked flag), and opening a payload without naming a key draws on that state. The Store tests
 * share the fixture's home folder and test keychain, whose contents and failures are set before
 * the call under test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/process.h"
#include "store/crypto.h"
#include "store/envelope.h"
#include "store/keys.h"
#include "store_fixture.h"
#include "util/files.h"
#include "util/paths.h"

using namespace lumivane;
using fixtures::random_key;

namespace {

class Store : public fixtures::StoreTest {};

std::string key_text(const Key& k) { return std::string(k.begin(), k.end()); }

std::string seal(std::string_view text, const Key& key) {
  auto sealed = encrypt_with_key(text, key);
  EXPECT_TRUE(sealed.ok());
  return sealed.ok() ? *sealed : "";
}

TEST_F(Store, SealedTextHasItsFormAndAFreshNonceEachTime) {
  const Key key = random_key();
  const std::string empty = seal("", key);
  // Sixteen Base64 characters of nonce, a full stop, then 24 characters for the 16-byte tag: with
  // no plaintext, the tag is the whole body.
  ASSERT_EQ(empty.size(), 16u + 1 + 24);
  EXPECT_EQ(empty[16], '.');
  EXPECT_EQ(decrypt_with_key(empty, key).value(), "");

  // Equal texts under one key must differ once sealed, since GCM loses its protection when a nonce
  // is used twice with the same key.
  const std::string a = seal("case notes", key), b = seal("case notes", key);
  EXPECT_NE(a, b);
  EXPECT_EQ(decrypt_with_key(a, key).value(), "case notes");
  EXPECT_EQ(decrypt_with_key(b, key).value(), "case notes");

  // Large texts are sealed piece by piece; every length around the pieces' edges must still
  // give one Base64 text of ciphertext and tag that opens to the plaintext.
  constexpr std::size_t kPiece = 3 * 16384;
  // A piece of 49152 bytes is a multiple of 3, so its Base64 needs no padding, which would break
  // the text if it stood in the middle. The lengths lie just below, on and just above one piece,
  // and past two.
  for (std::size_t n : {kPiece - 1, kPiece, kPiece + 1, kPiece + 2, 2 * kPiece + 7}) {
    std::string plain(n, '\0');
    // 49152 is not a multiple of 26, so the second piece begins with 'm' instead of 'a', and a
    // repeated or swapped piece changes the text.
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<char>('a' + i % 26);
    const std::string sealed = seal(plain, key);
    // Adds the 16-byte tag and rounds up to whole groups of three: for n = 49151, 49169 / 3 gives
    // 16389 groups, so 65556 characters, and 65573 with the 17 of nonce and full stop.
    EXPECT_EQ(sealed.size(), 17 + (n + 16 + 2) / 3 * 4) << n;
    EXPECT_EQ(decrypt_with_key(sealed, key).value(), plain) << n;
  }
}

// The cases separate three refusals: a wrong shape or nonce length, Base64 the decoder rejects,
// and well-formed parts whose tag does not verify. A 15-byte body is of the last kind, one byte
// short of a tag.
TEST_F(Store, OpeningRefusesMalformedAndForeignTexts) {
  const Key key = random_key();
  const std::string good = seal("evidence", key);
  const std::string nonce = good.substr(0, 16), body = good.substr(17);
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // empty: the decoder's own text for that part
  } cases[] = {
      {"no full stop", nonce + body, "Invalid encrypted payload"},
      {"8-byte nonce", base64_encode(std::string(8, 'n')) + "." + body, "Invalid encrypted payload"},
      {"second full stop", nonce + "." + body + ".AAAA", ""},
      {"line break after", good + "\n", ""},
      {"space in nonce", " " + good.substr(1), ""},
      {"nonce without padding", nonce.substr(0, 15) + "." + body, ""},
      {"wrong key", good, "AES-256-GCM authentication failed"},
      {"changed byte", nonce + "." + (body[0] == 'A' ? "B" : "A") + body.substr(1),
       "AES-256-GCM authentication failed"},
      {"shorter than a tag", nonce + "." + base64_encode(std::string(15, 't')),
       "AES-256-GCM authentication failed"},
  };
  for (const auto& c : cases) {
    // The case name selects the key, so renaming "wrong key" would open the untouched text with
    // its right key and fail the test.
    const Key& k = std::string(c.name) == "wrong key" ? random_key() : key;
    auto opened = decrypt_with_key(c.text, k);
    ASSERT_FALSE(opened.ok()) << c.name;
    if (c.expected.empty()) {
      EXPECT_TRUE(opened.error().rfind("Invalid", 0) == 0 && opened.error() != "Invalid encrypted payload")
          << c.name << ": " << opened.error();
    } else {
      EXPECT_EQ(opened.error(), c.expected) << c.name;
    }
  }
}

TEST_F(Store, MasterKeyIsCreatedOnceAndReadBack) {
  auto first = get_or_create_master_key();
  ASSERT_TRUE(first.ok()) << first.error();
  auto stored = home.keychain().read("lumivane", "master-data-key");
  ASSERT_TRUE(stored.ok() && stored->has_value());
  EXPECT_EQ((*stored)->size(), 44u);
  EXPECT_EQ(base64_decode(**stored).value(), Bytes(first->begin(), first->end()));
  EXPECT_EQ(get_or_create_master_key().value(), *first);
}

// A read failure gains a prefix, while a store failure passes through as it is. The last case
// shows that a new key which cannot be saved is an error and is not handed out.
TEST_F(Store, MasterKeyFailuresCarryTheirMessages) {
  struct Case {
    const char* name;
    std::optional<std::string> value, read_failure, store_failure;
    std::string expected;
  } cases[] = {
      {"16 bytes", base64_encode(std::string(16, 'k')), {}, {}, "Invalid master key length in keychain"},
      {"missing padding", base64_encode(std::string(32, 'k')).substr(0, 43), {}, {}, "Invalid padding"},
      {"read fails", {}, "the keyring is locked", {}, "Keychain error: the keyring is locked"},
      {"store fails", {}, {}, "no default collection", "no default collection"},
  };
  for (const auto& c : cases) {
    // An entry left by an earlier case would be read back, and the storing step under test would
    // not be reached.
    home.keychain().clear();
    home.keychain().set_read_failure(c.read_failure);
    home.keychain().set_store_failure(c.store_failure);
    if (c.value) home.keychain().put("lumivane", "master-data-key", *c.value);
    auto key = get_or_create_master_key();
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_EQ(key.error(), c.expected) << c.name;
  }
}

TEST_F(Store, DataKeyFileIsMadeOnceFromTheMasterKey) {
  auto phc = hash_passcode("correct horse");
  ASSERT_TRUE(phc.ok());
  auto key = unlock_account_data_key("correct horse", "ana@x.org", *phc);
  ASSERT_TRUE(key.ok()) << key.error();
  EXPECT_EQ(*key, get_or_create_master_key().value());
  const auto file = data_dir() / "data-key.enc";
  // The sealed 32-byte key: 17 characters of nonce and full stop, then 48 bytes of ciphertext and
  // tag as 64 characters, 81 in all.
  EXPECT_EQ(fixtures::read_file(file).size(), 81u);
  EXPECT_EQ(fixtures::file_mode(file), 0600u);

  // The file now exists, so this unlock opens it with a key derived from passcode, address and
  // hash. A wrong passcode derives another key, and the tag fails.
  EXPECT_EQ(unlock_account_data_key("correct horse", "ana@x.org", *phc).value(), *key);
  EXPECT_EQ(unlock_account_data_key("wrong horse!", "ana@x.org", *phc).error(),
            "AES-256-GCM authentication failed");
}

TEST_F(Store, DataKeyFileFaults) {
  const std::string phc = hash_passcode("correct horse").value();
  // Derived from the same three inputs as the unlock below uses, so the 31- and 33-byte contents
  // decrypt properly and are refused for their length alone.
  const Key wrap = derive_passcode_wrap_key("correct horse", "ana@x.org", phc).value();
  const auto file = data_dir() / "data-key.enc";
  struct Case {
    const char* name;
    std::string content;
    std::string expected;
  } cases[] = {
      {"line break added", seal(key_text(random_key()), wrap) + "\n", "Invalid symbol 10, offset 64."},
      {"another account's", seal(key_text(random_key()), random_key()), "AES-256-GCM authentication failed"},
      {"31 bytes", seal(std::string(31, 'k'), wrap), "Invalid data key file"},
      {"33 bytes", seal(std::string(33, 'k'), wrap), "Invalid data key file"},
  };
  // In the line break case symbol 10 is the newline, and offset 64 is the place just past the
  // body's 64 characters, counted from 0 after the full stop.
  for (const auto& c : cases) {
    fixtures::write_file(file, c.content);
    auto key = unlock_account_data_key("correct horse", "ana@x.org", phc);
    ASSERT_FALSE(key.ok()) << c.name;
    EXPECT_EQ(key.error(), c.expected) << c.name;
    EXPECT_EQ(fixtures::read_file(file), c.content) << c.name << ": never rewritten";
  }
}

// Once made, the file outranks the keychain: the key drawn while the keychain failed still comes
// back after it works again, though a different master key now exists beside it.
TEST_F(Store, DataKeyFallsBackToRandomBytesWithoutAKeychain) {
  home.keychain().set_read_failure("no Secret Service");
  const std::string phc = hash_passcode("correct horse").value();
  auto key = unlock_account_data_key("correct horse", "ana@x.org", phc);
  ASSERT_TRUE(key.ok()) << key.error();
  home.keychain().set_read_failure(std::nullopt);
  EXPECT_NE(*key, get_or_create_master_key().value());
  EXPECT_EQ(unlock_account_data_key("correct horse", "ana@x.org", phc).value(), *key);
}

TEST_F(Store, PasscodeHashAndItsSalt) {
  const std::string phc = hash_passcode("correct horse").value();
  ASSERT_EQ(phc.rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << phc;
  const auto salt = parse_phc(phc).value().salt.value();
  // PHC strings leave out Base64 padding: 22 characters hold a 16-byte salt, and the 43 after the
  // last dollar sign hold a 32-byte hash.
  EXPECT_EQ(salt.size(), 22u);
  EXPECT_EQ(phc.size() - phc.rfind('$') - 1, 43u);
  EXPECT_TRUE(verify_passcode("correct horse", phc));
  EXPECT_FALSE(verify_passcode("correct horse ", phc));

  struct Case {
    const char* name;
    std::string phc;
    std::string expected_prefix;
  } cases[] = {
      {"no salt", "$argon2id$v=19$m=19456,t=2,p=1", "Missing salt in password hash"},
      {"not a PHC string", "plain-text-passcode", "password hash string invalid"},
      {"salt shorter than 8", "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$" + phc.substr(phc.rfind('$') + 1),
       "Salt is too short"},
  };
  for (const auto& c : cases) {
    auto wrap = derive_passcode_wrap_key("correct horse", "ana@x.org", c.phc);
    ASSERT_FALSE(wrap.ok()) << c.name;
    EXPECT_EQ(wrap.error().rfind(c.expected_prefix, 0), 0u) << c.name << ": " << wrap.error();
  }
}

TEST_F(Store, ShortSaltLeavesOnlyTheLegacyKey) {
  const std::string phc = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$c2FsdHNhbHRzYWx0c2FsdHNhbHRzYWx0c2FsdHNhbHQ";
  // No wrap key can be derived from a salt this short, so registration has to carry on past that
  // failure and still keep the legacy key.
  register_login_decrypt_keys("correct horse", "ana@x.org", phc);
  const Key legacy = derive_legacy_data_key("correct horse", "ana@x.org", phc).value();
  EXPECT_EQ(decrypt_bytes(seal("old case", legacy)).value(), "old case");
}

TEST_F(Store, OpeningTriesSessionMasterThenLegacyKeys) {
  const Key session = random_key(), legacy = random_key(), wrap = random_key();
  const Key master = get_or_create_master_key().value();
  set_session_data_key(session);
  set_legacy_decrypt_keys({legacy, wrap});
  // A wrong key fails the GCM tag instead of yielding garbage, which is what makes it possible to
  // try one key after another.
  for (const Key& k : {session, master, legacy, wrap})
    EXPECT_EQ(decrypt_bytes(seal("row", k)).value(), "row");
  EXPECT_EQ(decrypt_bytes(seal("row", random_key())).error(), "Unable to decrypt workspace payload");

  // After logout only the master key is left: a session key that is the master key still opens.
  const std::string under_session = seal("row", session);
  secure_auth_logout();
  EXPECT_FALSE(try_decrypt_payload(under_session).has_value());
  EXPECT_TRUE(try_decrypt_payload(seal("row", master)).has_value());
}

// Key bytes must not stay behind in memory that is freed and handed out again. Every copy of a
// key wipes itself when it ends, and so a slot that lets go of its key at sign-out wipes it.
TEST(SecretMemory, KeysWipeTheirBytesWhenTheyEnd) {
  auto all_zero = [](const unsigned char* p, std::size_t n) { return std::all_of(p, p + n, [](unsigned char b) { return b == 0; }); };
  alignas(Key) unsigned char storage[sizeof(Key)];
  Key* key = new (storage) Key(random_key());
  // Without this check, a key whose bytes were never written would pass the test below.
  ASSERT_FALSE(all_zero(storage, sizeof storage));
  key->~Key();
  EXPECT_TRUE(all_zero(storage, sizeof storage)) << "a key that ends";

  // The session key's slot holds an optional key; signing out empties it.
  alignas(std::optional<Key>) unsigned char slot_storage[sizeof(std::optional<Key>)];
  auto* slot = new (slot_storage) std::optional<Key>(random_key());
  const auto* bytes = reinterpret_cast<const unsigned char*>(&**slot);
  // Taken while the optional holds a key, since dereferencing an empty one is undefined. The
  // offset confines the check to the key's bytes and leaves out the optional's own flag.
  const std::size_t offset = static_cast<std::size_t>(bytes - slot_storage);
  *slot = std::nullopt;
  EXPECT_TRUE(all_zero(slot_storage + offset, sizeof(Key))) << "a key let go of at sign-out";
  slot->~optional();
}

TEST(SecretMemory, TheProcessKeepsItsMemoryOutOfCoreDumpsAndTracers) {
  // Run in a child, because these settings hold for a whole process and a lowered hard limit
  // cannot be raised again without privilege. The child reports through its exit status and leaves
  // by _exit, which skips the exit handlers and buffered output inherited from the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool kept = keep_process_memory_private().ok();
    struct rlimit core{};
    ::getrlimit(RLIMIT_CORE, &core);
    ::_exit(kept && ::prctl(PR_GET_DUMPABLE) == 0 && core.rlim_cur == 0 && core.rlim_max == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(Store, UnlockedFlagAndPoisonedLocks) {
  EXPECT_EQ(require_unlocked().error(), "Vault locked");
  set_unlocked(true);
  EXPECT_TRUE(require_unlocked().ok());
  set_session_data_key(random_key());

  poison_secure_state_for_tests(true);
  EXPECT_EQ(require_unlocked().error(), "poisoned lock: another task failed inside");
  // These two queries have no way to return an error, so under a poisoned lock they answer as if
  // locked and empty, while require_unlocked gives the reason.
  EXPECT_FALSE(is_unlocked());
  EXPECT_FALSE(session_data_key().has_value());
  set_unlocked(false);  // changes nothing while poisoned
  poison_secure_state_for_tests(false);
  // Still true from before the poisoning, which proves that the set_unlocked(false) above was
  // dropped.
  EXPECT_TRUE(is_unlocked());
  secure_auth_logout();
  EXPECT_EQ(require_unlocked().error(), "Vault locked");
}

TEST_F(Store, EncryptedFileIsAnIndentedEnvelopeOwnerOnly) {
  const auto path = data_dir() / "nested" / "integrations.json";
  ASSERT_TRUE(write_encrypted_file(path, "{\"hermesApiKey\":\"k\"}").ok());
  EXPECT_EQ(fixtures::file_mode(path), 0600u);
  const std::string text = fixtures::read_file(path);
  const std::string head = "{\n  \"version\": 2,\n  \"payload\": \"";
  ASSERT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(text.substr(text.size() - 3), "\"\n}");
  EXPECT_EQ(read_integration_config_raw(path).value(), "{\"hermesApiKey\":\"k\"}");
}

TEST_F(Store, ConfigReaderTellsEnvelopesFromOtherTexts) {
  const auto path = data_dir() / "integrations.json";
  EXPECT_EQ(read_integration_config_raw(path).value(), std::nullopt);
  // The master key opens this payload, so when a case hands back the raw file, it was the envelope
  // check that turned it down and not the decryption.
  const std::string sealed = seal("{\"a\":1}", get_or_create_master_key().value());
  const std::string foreign = seal("{\"a\":1}", random_key());
  struct Case {
    const char* name;
    std::string file;
    std::string expected;  // the answer, or the failure
    bool fails = false;
  } cases[] = {
      {"plain object", "{\"hermesGatewayUrl\":\"http://127.0.0.1:8642\"}",
       "{\"hermesGatewayUrl\":\"http://127.0.0.1:8642\"}"},
      {"version 2.5", "{\"version\":2.5,\"payload\":\"" + sealed + "\"}", ""},
      {"version -1", "{\"version\":-1,\"payload\":\"" + sealed + "\"}", ""},
      {"version too large", "{\"version\":4294967296,\"payload\":\"" + sealed + "\"}", ""},
      {"version twice", "{\"version\":2,\"version\":2,\"payload\":\"" + sealed + "\"}", ""},
      {"payload not text", "{\"version\":2,\"payload\":5}", ""},
      {"version 1", "{\"version\":1,\"payload\":\"" + sealed + "\"}", ""},
      {"version 2, extra keys", "{ \"note\":0, \"note\":1, \"payload\":\"" + sealed + "\",\n\"version\":2}",
       "{\"a\":1}"},
      {"version 2, no key opens", "{\"version\":2,\"payload\":\"" + foreign + "\"}",
       "Unable to decrypt workspace payload", true},
  };
  // An envelope here needs the version 2, given once as a whole number, and a payload that is
  // text. Anything else comes back unchanged, 4294967296 included, which is one more than 32 bits
  // hold. Once a text counts as an envelope, a payload that cannot be opened is a failure.
  for (const auto& c : cases) {
    fixtures::write_file(path, c.file);
    auto got = read_integration_config_raw(path);
    const std::string expected = c.expected.empty() ? c.file : c.expected;
    if (c.fails) {
      ASSERT_FALSE(got.ok()) << c.name;
      EXPECT_EQ(got.error(), expected) << c.name;
    } else {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(got->value_or("<none>"), expected) << c.name;
    }
  }
}

TEST_F(Store, HomeDirectoryComesFromTheEnvironment) {
  EXPECT_EQ(lumivane_dir().value(), home.path() / ".lumivane");
  EXPECT_FALSE(std::filesystem::exists(data_dir())) << "resolving never creates it";
}

}  // namespace
