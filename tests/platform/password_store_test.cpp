// The Secret Service password store against a real gnome-keyring-daemon on a session bus of the
// test's own (support/keyring_session.hpp).
#include "platform/password_store.hpp"

#include <gtest/gtest.h>

#include "support/keyring_session.hpp"
#include "support/needs.hpp"

namespace moxel::platform {
namespace {

// Outside a keyring session the test only starts itself again inside one and checks that run's
// result; the store is used in the inner run alone.
TEST(SecretServicePasswordStore, KeepsThePasswordUnderTheAddressLowerCased) {
  if (!test_support::in_keyring_session()) {
    if (!test_support::keyring_session_possible()) {
      MOXEL_SKIP_OUTSIDE_CI() << "dbus-run-session and gnome-keyring-daemon are needed";
    }
    EXPECT_TRUE(test_support::passes_in_keyring_session("SecretServicePasswordStore.*", 1));
    return;
  }
  const auto store = make_secret_service_password_store();
  ASSERT_TRUE(store->set("Ann@Mail.example", "s3cret pässword").ok());
  auto got = store->get("ann@mail.example");
  ASSERT_TRUE(got.ok()) << got.error().detail();
  ASSERT_TRUE(got->has_value());
  EXPECT_EQ(**got, "s3cret pässword");
  // A third spelling of the same address must overwrite the first entry, so the read below finds
  // "new" and not the old password.
  ASSERT_TRUE(store->set("ANN@mail.example", "new").ok());
  EXPECT_EQ(*store->get("ann@MAIL.example").value(), "new");
  // An absent password is a successful result holding an empty optional, not an error.
  EXPECT_FALSE(store->get("ben@mail.example").value().has_value());
  ASSERT_TRUE(store->remove("ann@mail.example").ok());
  EXPECT_FALSE(store->get("Ann@Mail.example").value().has_value());
  // Removing what is already gone succeeds too.
  EXPECT_TRUE(store->remove("ann@mail.example").ok());
}

}  // namespace
}  // namespace moxel::platform
