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
