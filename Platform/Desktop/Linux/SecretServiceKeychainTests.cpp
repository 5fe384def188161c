// The keychain against a real Secret Service: gnome-keyring-daemon with a
// throw-away keyring, on a private bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "Platform/Desktop/Linux/SecretServiceKeychain.h"
#include "tests/Support/PrivateDBus.h"

namespace tarnwick {
namespace {

using testing::ChildProcess;
using testing::PrivateDBus;
using testing::TemporaryFolder;

// One bus, one folder and at most one keyring daemon serve the whole suite, so an item stored by
// one test is visible to the next. Tests that need the daemon start it themselves.
class SecretService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TemporaryFolder("SecretService");
    ::setenv("XDG_DATA_HOME", folder_->path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", folder_->path().c_str(), 1);  // the daemon's control socket
    bus_ = new PrivateDBus();
  }
  static void TearDownTestSuite() {
    // The daemon uses the bus and the folder, so it goes first. keyring_ is still null if no test
    // started it, which delete accepts.
    delete keyring_;
    delete bus_;
    delete folder_;
  }
  static void startKeyring() {
    if (keyring_) return;
    // --unlock reads the keyring's password from standard input, so no prompt is needed, and
    // --foreground keeps the daemon from detaching from its parent.
    keyring_ = new ChildProcess(
        {"sh", "-c", "printf throwaway | exec gnome-keyring-daemon --unlock --components=secrets --foreground"});
    // A started process isn't on the bus yet; a lookup made before the name has an owner could
    // fail for that reason alone.
    ASSERT_TRUE(testing::waitUntil([] { return bus_->hasOwner("org.freedesktop.secrets"); }, std::chrono::seconds(20)));
  }

  static inline TemporaryFolder* folder_ = nullptr;
  static inline PrivateDBus* bus_ = nullptr;
  static inline ChildProcess* keyring_ = nullptr;
};

// Has to run before any test that calls startKeyring(): it needs a bus on which nobody owns the
// Secret Service name.
TEST_F(SecretService, AnUnreachableStoreIsAnErrorNotAMissingItem) {
  SecretServiceKeychain keychain;
  auto lookup = keychain.find("org.tarnwick.host.identity", "host-key");
  ASSERT_TRUE(std::holds_alternative<Keychain::Error>(lookup));
  EXPECT_NE(std::get<Keychain::Error>(lookup).status, 0);
}

TEST_F(SecretService, StoresReplacesAndRemovesBinarySecrets) {
  startKeyring();
  SecretServiceKeychain keychain;
  const std::string service = "org.tarnwick.host.identity";
  EXPECT_TRUE(std::holds_alternative<Keychain::NotFound>(keychain.find(service, "host-key")));

  // The zero bytes at the start and in the middle would cut the secret short if it were handled as
  // a C string anywhere on the way.
  const Keychain::Bytes first{0, 1, 2, 0, 255, 7};
  ASSERT_EQ(keychain.store(service, "host-key", "Tarnwick Host pairing key", first), 0);
  auto found = keychain.find(service, "host-key");
  ASSERT_TRUE(std::holds_alternative<Keychain::Bytes>(found));
  EXPECT_EQ(std::get<Keychain::Bytes>(found), first);

  // Another length than the first (32 bytes against 6), so leftovers of the old value would show
  // in the comparison.
  const Keychain::Bytes second(32, 0xAB);
  ASSERT_EQ(keychain.store(service, "host-key", "Tarnwick Host pairing key", second), 0);
  EXPECT_EQ(std::get<Keychain::Bytes>(keychain.find(service, "host-key")), second);
  EXPECT_TRUE(std::holds_alternative<Keychain::NotFound>(keychain.find(service, "other-account")));

  EXPECT_EQ(keychain.remove(service, "host-key"), 0);
  EXPECT_TRUE(std::holds_alternative<Keychain::NotFound>(keychain.find(service, "host-key")));
}

// Locks the default collection, as a screen lock or a fresh login does.
void lockDefaultCollection() {
  GError* error = nullptr;
  ::SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  ASSERT_TRUE(collection) << (error ? error->message : "");
  GList* objects = g_list_append(nullptr, collection);
  GList* locked = nullptr;
  secret_service_lock_sync(service, objects, nullptr, &locked, &error);
  // The service returns its own references in `locked`, so items and list are freed. `objects`
  // only borrows `collection`, so just the list goes here and the collection is released once,
  // below.
  g_list_free_full(locked, g_object_unref);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
  ASSERT_FALSE(error) << error->message;
}

// An item the store holds but cannot hand over (locked, unlock refused) is an
// error: taking it for a missing item would make the caller replace the key.
TEST_F(SecretService, ALockedItemIsAnErrorNotAMissingItem) {
  startKeyring();
  SecretServiceKeychain keychain;
  const std::string service = "org.tarnwick.host.identity";
  ASSERT_EQ(keychain.store(service, "locked-key", "Tarnwick Host pairing key", Keychain::Bytes(32, 1)), 0);
  lockDefaultCollection();
  auto lookup = keychain.find(service, "locked-key");
  // Whether the lookup itself fails or yields no value, the result must be an error: in the second
  // case find() searches again and still sees the locked item.
  EXPECT_TRUE(std::holds_alternative<Keychain::Error>(lookup)) << "index " << lookup.index();
  // An account that was never stored stays NotFound under the same lock, so the error above comes
  // from the item and not from the locked collection alone.
  EXPECT_TRUE(std::holds_alternative<Keychain::NotFound>(keychain.find(service, "no-such-key")));
}

}  // namespace
}  // namespace tarnwick
