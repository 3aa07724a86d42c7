// Known answers for everything that decides whether a stored workspace opens again: the cipher,
// the passcode hash, the key derivations, and a data directory written by an earlier build.
// Round trips with fresh random keys cannot catch a changed label or parameter; these can.

#include <gtest/gtest.h>

#include <filesystem>

#include "accounts.h"
#include "store/crypto.h"
#include "store/keys.h"
#include "store_fixture.h"
#include "util/base64.h"
#include "vault.h"

using namespace lumivane;

namespace {

Bytes from_hex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<unsigned char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

std::string to_hex(const Key& key) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char b : key) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Key key_of(std::string_view hex) {
  Bytes bytes = from_hex(hex);
  Key key{};
  std::copy(bytes.begin(), bytes.end(), key.begin());
  return key;
}

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A sealed text made by hand: Base64 nonce, a full stop, Base64 ciphertext followed by its tag.
std::string sealed_text(std::string_view nonce_hex, std::string_view cipher_hex, std::string_view tag_hex) {
  Bytes body = from_hex(cipher_hex);
  Bytes tag = from_hex(tag_hex);
  body.insert(body.end(), tag.begin(), tag.end());
  return base64_encode(from_hex(nonce_hex)) + "." + base64_encode(body);
}

}  // namespace

// The published AES-256-GCM cases of the GCM submission (no additional data).
TEST(KnownAnswers, AesGcmOpensThePublishedCases) {
  struct Case {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plain;
    const char* cipher;
    const char* tag;
  } cases[] = {
      {"empty text", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
      {"one zero block", "0000000000000000000000000000000000000000000000000000000000000000",
       "000000000000000000000000", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
       "d0d1c8a799996bf0265b98b5d48ab919"},
      {"four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
       "cafebabefacedbaddecaf888",
       "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255",
       "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa"
       "8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a0abcc9f662898015ad",
       "b094dac5d93471bdec1a502270e3cc6c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = decrypt_with_key(sealed_text(c.nonce, c.cipher, c.tag), key_of(c.key));
    ASSERT_TRUE(opened.ok()) << opened.error();
    EXPECT_EQ(*opened, text_of(from_hex(c.plain)));

    // A sealed text of ours carries the same ciphertext layout: it opens under the same key.
    auto ours = encrypt_with_key(text_of(from_hex(c.plain)), key_of(c.key));
    ASSERT_TRUE(ours.ok());
    EXPECT_EQ(decrypt_with_key(*ours, key_of(c.key)).value(), text_of(from_hex(c.plain)));
  }
  // One flipped tag bit is refused.
  EXPECT_FALSE(decrypt_with_key(sealed_text("000000000000000000000000", "", "530f8afbc74536b9a963b4f1c4cb738a"),
                                key_of("0000000000000000000000000000000000000000000000000000000000000000"))
                   .ok());
}

// The Argon2id case of the reference implementation's own tests, and the parameters our own
// passcode hashes carry.
TEST(KnownAnswers, PasscodeHashesAreArgon2idWithTheirParameters) {
  const std::string reference =
      "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc";
  EXPECT_TRUE(verify_passcode("password", reference));
  EXPECT_FALSE(verify_passcode("passwore", reference));

  auto ours = hash_passcode("harbour-lantern-42");
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(ours->rfind("$argon2id$v=19$m=19456,t=2,p=1$", 0), 0u) << *ours;
}

// The two passcode derivations, pinned: a changed label, salt reading or Argon2id parameter
// would lock every analyst out of every stored workspace.
TEST(KnownAnswers, PasscodeDerivationsArePinned) {
  const std::string phc =
      "$argon2id$v=19$m=19456,t=2,p=1$0P0Tl/It/3WmGYl7G78wGg$a33STus24FibiNiutAaW2xa/CPNUh85nl4HEcVb6ccg";
  auto wrap = derive_passcode_wrap_key("harbour-lantern-42", "ana@example.org", phc);
  auto legacy = derive_legacy_data_key("harbour-lantern-42", "ana@example.org", phc);
  ASSERT_TRUE(wrap.ok() && legacy.ok());
  EXPECT_EQ(to_hex(*wrap), "fe7e957acb5e272fbe25b0d78104c92c191c4dc5a5b8716be1b1d1cbad2c0c44");
  EXPECT_EQ(to_hex(*legacy), "6e1c029969fd4297ef7f9df734c8eed89cc035e319a8fc681332d268f6c1e45d");
}

// A data directory written by an earlier build (an account, its wrapped data key and a sealed
// workspace) opens with the account's passcode and gives back the case it was given.
class StoredDataDirectory : public fixtures::StoreTest {};

TEST_F(StoredDataDirectory, AnEarlierBuildsWorkspaceStillOpens) {
  const auto source = std::filesystem::path(LUMIVANE_SOURCE_DIR) / "tests/native/fixtures/data-dir-v1";
  std::filesystem::create_directories(data_dir());
  for (const char* name : {"auth.json", "data-key.enc", "workspace.db"})
    std::filesystem::copy_file(source / name, data_dir() / name);

  EXPECT_FALSE(secure_auth_login("ana@example.org", "harbour-lantern-41").ok());
  auto session = secure_auth_login("ana@example.org", "harbour-lantern-42");
  ASSERT_TRUE(session.ok()) << session.error();
  EXPECT_EQ(session->user.name, "Ana Analyst");

  auto workspace = secure_vault_load();
  ASSERT_TRUE(workspace.ok()) << workspace.error();
  EXPECT_EQ((*workspace)["activeSessionId"], "case-1");
  const Json& stored = (*workspace)["sessions"]["case-1"];
  EXPECT_EQ(stored["title"], "Harbour watch");
  EXPECT_EQ(stored["nodes"][0]["data"]["label"], "@harbour");
  EXPECT_EQ(stored["updatedAt"], "2026-12-17T08:00:00.000Z");
}
