// The sealed token file's cipher, under the store's stand-in and, when the test runs inside its
// own D-Bus session with a keyring daemon, under the real Secret Service.
#include "platform/sealing.hpp"

#include <gtest/gtest.h>

#include "support/keyring_session.hpp"
#include "support/needs.hpp"

namespace moxel::platform {
namespace {

const std::string kKey(32, 'k');

TEST(Sealing, ASealedTextOpensOnlyUnchangedAndUnderItsKey) {
  auto sealed = seal_with_key(kKey, "refresh-token");
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(sealed->find("refresh-token"), std::string::npos);
  EXPECT_EQ(open_with_key(kKey, *sealed).value_or(""), "refresh-token");
  // Two seals of one text differ (a fresh nonce each time).
  EXPECT_NE(*sealed, seal_with_key(kKey, "refresh-token").value_or(""));

  std::string flipped = *sealed;
  flipped[flipped.size() / 2] ^= 1;
  const std::vector<std::pair<std::string, std::string>> refused = {
      {"changed byte", flipped},
      {"cut short", sealed->substr(0, sealed->size() - 1)},
      {"clear text", "refresh-token"},
      {"empty", ""},
  };
  // Each is a blob that will never open, told apart from a store that does not answer now.
  for (const auto& [name, blob] : refused)
    EXPECT_EQ(open_with_key(kKey, blob).error().kind(), core::ErrorKind::NotFound) << name;
  EXPECT_EQ(open_with_key(std::string(32, 'o'), *sealed).error().kind(), core::ErrorKind::NotFound);
}

TEST(Sealing, TheKeyIsMadeOnceInTheStoreAndAnotherStoreCannotOpen) {
  auto log = std::make_shared<StandinLog>();
  auto store = std::make_shared<RecordingPasswordStore>(log);
  auto sealing = make_secret_store_sealing(store);
  EXPECT_EQ(sealing->open("anything").error().kind(), core::ErrorKind::NotFound);  // no key stored yet
  auto first = sealing->seal("one");
  auto second = sealing->seal("two");
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(sealing->open(*first).value_or(""), "one");
  EXPECT_EQ(sealing->open(*second).value_or(""), "two");
  auto key = store->get("moxel sealing key");
  ASSERT_TRUE(key.ok() && key->has_value());
  EXPECT_EQ((*key)->size(), 64u);
  auto elsewhere = make_secret_store_sealing(std::make_shared<RecordingPasswordStore>(log));
  (void)elsewhere->seal("its own key");
  EXPECT_FALSE(elsewhere->open(*first).ok());
}

// In a keyring of the test's own (support/keyring_session.hpp).
TEST(SecretServiceSealing, TheKeyLivesInTheKeyringAcrossStores) {
  if (!test_support::in_keyring_session()) {
    if (!test_support::keyring_session_possible()) {
      MOXEL_SKIP_OUTSIDE_CI() << "dbus-run-session and gnome-keyring-daemon are needed";
    }
    EXPECT_TRUE(test_support::passes_in_keyring_session("SecretServiceSealing.*", 1));
    return;
  }
  auto sealing = make_secret_store_sealing(make_secret_service_password_store());
  auto sealed = sealing->seal("refresh-token");
  ASSERT_TRUE(sealed.ok()) << sealed.error().detail();
  // A second store object reads the same keyring entry: what one sealed, the other opens.
  auto again = make_secret_store_sealing(make_secret_service_password_store());
  EXPECT_EQ(again->open(*sealed).value_or(""), "refresh-token");
  ASSERT_TRUE(make_secret_service_password_store()->remove("moxel sealing key").ok());
  EXPECT_FALSE(again->open(*sealed).ok());
}

}  // namespace
}  // namespace moxel::platform
