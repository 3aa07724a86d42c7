// Runs only inside a session bus with an unlocked keyring (secret_service_test.sh).
#include <gtest/gtest.h>

#include "platform/keychain.h"
#include "util/random.h"

using namespace lumivane;

TEST(SecretService, StoresAndReadsAnItem) {
  auto store = make_secret_service_keychain();
  const std::string account = "probe-" + uuid_v4();
  auto absent = store->read("lumivane", account);
  ASSERT_TRUE(absent.ok()) << absent.error();
  EXPECT_FALSE(absent->has_value());

  const std::string value = base64_encode(random_bytes(32));
  ASSERT_TRUE(store->store("lumivane", account, value).ok());
  auto back = store->read("lumivane", account);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->value_or(""), value);
}

#include "store/crypto.h"
#include "store/keys.h"

// The store's master key lives in the Secret Service item service "lumivane", account
// "master-data-key", and the installation's first data key is that master key.
TEST(SecretService, HoldsTheStoresMasterKey) {
  install_keychain(make_secret_service_keychain());
  auto key = get_or_create_master_key();
  ASSERT_TRUE(key.ok()) << key.error();
  auto item = make_secret_service_keychain()->read("lumivane", "master-data-key");
  ASSERT_TRUE(item.ok() && item->has_value()) << (item.ok() ? "no item" : item.error());
  EXPECT_EQ((*item)->size(), 44u);
  EXPECT_EQ(base64_decode(**item).value(), Bytes(key->begin(), key->end()));
  EXPECT_EQ(get_or_create_master_key().value(), *key);

  auto phc = hash_passcode("correct horse");
  ASSERT_TRUE(phc.ok());
  EXPECT_EQ(unlock_account_data_key("correct horse", "ana@x.org", *phc).value(), *key);
}
