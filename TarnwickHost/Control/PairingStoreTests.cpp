/*
 * Checks that the host's key and its paired devices survive restarts, bad data and keychain
 * failures, using an in-memory settings store and keychain. A restart is modelled by building a
 * new store over the same two back ends, so what the second one loads must have come from them and
 * not from the first one's memory. Device JSON is planted in the settings by hand or written by a
 * save, then read back through a load or as raw JSON. Log lines are compared word for word, so
 * rewording a message in the store breaks tests here.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Base/ProductIdentifiers.h"
#include "Platform/Desktop/Fake/MemoryKeychain.h"
#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "TarnwickHost/Control/PairingStore.h"

namespace tarnwick {
namespace {

class PairingStoreTest : public ::testing::Test {
 protected:
  // The store holds references to settings_ and keychain_, and its log callback captures the
  // fixture, so no store may outlive the test that made it.
  PairingStore store() {
    return PairingStore(settings_, keychain_, [this](std::string_view l) { lines_.emplace_back(l); });
  }
  // Spells the service and account out instead of using HostIdentity's names, so changing either,
  // which would leave existing keys unfound, fails here.
  std::optional<MemoryKeychain::Item> storedKey() const {
    return keychain_.item("org.tarnwick.host.identity", "host-key");
  }

  MemorySettingsStore settings_;
  MemoryKeychain keychain_;
  std::vector<std::string> lines_;
};

TEST_F(PairingStoreTest, FirstStartCreatesAndSecondStartReloads) {
  const HostIdentity first = store().loadOrCreate();
  EXPECT_EQ(first.hostID.size(), 36u);
  EXPECT_EQ(settings_.text("hostID"), first.hostID);
  ASSERT_TRUE(storedKey());
  EXPECT_EQ(storedKey()->label, "Tarnwick Host pairing key");
  EXPECT_EQ(lines_, std::vector<std::string>{"Created this Mac's pairing identity"});
  EXPECT_TRUE(store().loadPairedDevices().empty());

  // Emptied so that the last check covers the second start alone: reloading an existing identity
  // logs nothing.
  lines_.clear();
  const HostIdentity second = store().loadOrCreate();
  EXPECT_EQ(second.hostID, first.hostID);
  EXPECT_EQ(second.privateKey.publicKey(), first.privateKey.publicKey());
  EXPECT_TRUE(lines_.empty());
}

TEST_F(PairingStoreTest, AShortStoredKeyIsReplaced) {
  // One byte short of the 32 an X25519 private key needs: the item is found but is not a valid
  // key, so replacing it is allowed.
  keychain_.store("org.tarnwick.host.identity", "host-key", "Tarnwick Host pairing key", Keychain::Bytes(31, 7));
  const HostIdentity identity = store().loadOrCreate();
  ASSERT_TRUE(storedKey());
  EXPECT_EQ(storedKey()->secret.size(), 32u);
  // The returned key must be the one stored, or the next start would come up with a different
  // identity.
  const auto raw = identity.privateKey.rawRepresentation();
  EXPECT_EQ(storedKey()->secret, Keychain::Bytes(raw.begin(), raw.end()));
  EXPECT_EQ(lines_, std::vector<std::string>{"Created this Mac's pairing identity"});
}

TEST_F(PairingStoreTest, AnUnreadableKeychainLeavesTheStoredKeyAlone) {
  const HostIdentity good = store().loadOrCreate();
  const auto before = storedKey();
  // From here the store's lookups fail while the item itself stays in the fake, where storedKey()
  // still sees it.
  keychain_.findError = Keychain::Error{-25308, "the keyring is locked"};
  lines_.clear();
  const HostIdentity thisRun = store().loadOrCreate();
  EXPECT_NE(thisRun.privateKey.publicKey(), good.privateKey.publicKey());
  EXPECT_EQ(storedKey()->secret, before->secret);
  EXPECT_EQ(lines_, std::vector<std::string>{
                        "Couldn't read the pairing key from the Keychain (-25308); using a key for this run only"});

  // With lookups working again the first key comes back, which proves the key made for one run was
  // never written over it.
  keychain_.findError.reset();
  EXPECT_EQ(store().loadOrCreate().privateKey.publicKey(), good.privateKey.publicKey());
}

TEST_F(PairingStoreTest, AFailedSaveIsLoggedAndTheKeyStillServes) {
  // The lookup works and finds no item, so a key is made; only storing it fails. The expected
  // lines also fix the order: the save is tried before the creation is logged.
  keychain_.storeStatus = -25293;
  const HostIdentity identity = store().loadOrCreate();
  EXPECT_EQ(identity.privateKey.rawRepresentation().size(), 32u);
  EXPECT_EQ(lines_, (std::vector<std::string>{"Couldn't save the pairing key to the Keychain (-25293)",
                                              "Created this Mac's pairing identity"}));
}

TEST_F(PairingStoreTest, DevicesRoundTripInOrder) {
  PairedDevice a{
      "A-1",
      "Ann's iPad \"Pro\"",
      {},
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) + std::chrono::microseconds(250'000)};
  // 978,307,200 s after 1970 is 2001-01-01T00:00:00Z, the zero point of stored dates, so this
  // device encodes with pairedAt 0.0.
  PairedDevice b{"B-2", "Bob’s iPhone", {}, std::chrono::system_clock::time_point(std::chrono::seconds(978'307'200))};
  // Bytes rising from 0 to 31 and falling from 255 to 224 make swapped, reversed or truncated keys
  // show up.
  for (std::size_t i = 0; i < 32; ++i) {
    a.publicKey[i] = static_cast<std::uint8_t>(i);
    b.publicKey[i] = static_cast<std::uint8_t>(255 - i);
  }
  store().savePairedDevices({a, b});
  const auto loaded = store().loadPairedDevices();
  ASSERT_EQ(loaded.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    const PairedDevice& expected = i == 0 ? a : b;
    EXPECT_EQ(loaded[i].id, expected.id);
    EXPECT_EQ(loaded[i].name, expected.name);
    EXPECT_EQ(loaded[i].publicKey, expected.publicKey);
    // Dates survive to the precision of a double of seconds.
    EXPECT_LE(std::chrono::abs(loaded[i].pairedAt - expected.pairedAt), std::chrono::microseconds(1));
  }

  const std::string json = PairingStore::encodePairedDevices({b});
  // Pins the exact text: members in alphabetical order, the name as plain UTF-8 rather than
  // escapes, and Base64 with + and / rather than the URL-safe alphabet.
  EXPECT_EQ(
      json,
      R"([{"id":"B-2","name":"Bob’s iPhone","pairedAt":0.0,"publicKey":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA="}])");
}

TEST_F(PairingStoreTest, ReadsTheStoredForm) {
  // Written by hand from the stored form's rules, not by the encoder.
  const auto devices = PairingStore::decodePairedDevices(
      R"([{"id":"A-1","name":"Ann's iPad","publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=",)"
      R"("pairedAt":721692800.25},{"id":"B-2","name":"Old","publicKey":"//79/Pv6+fj39vX08/Lx8O/u7ezr6uno5+bl5OPi4eA=",)"
      R"("pairedAt":-978307200}])");
  // Both entries put publicKey before pairedAt and the second gives its date as an integer, so
  // neither member order nor number form may matter.
  ASSERT_TRUE(devices);
  ASSERT_EQ(devices->size(), 2u);
  const PairedDevice& a = (*devices)[0];
  EXPECT_EQ(a.id, "A-1");
  EXPECT_EQ(a.name, "Ann's iPad");
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(a.publicKey[i], i);
  // 2001-01-01 plus 721,692,800.25 s is 2023-11-14T22:13:20.25Z, 1,700,000,000.25 s after 1970.
  const auto expected =
      std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000)) + std::chrono::milliseconds(250);
  EXPECT_LE(std::chrono::abs(a.pairedAt - expected), std::chrono::microseconds(1));  // a double of seconds
  EXPECT_EQ((*devices)[1].pairedAt, std::chrono::system_clock::time_point());        // the Unix epoch
  EXPECT_EQ((*devices)[1].publicKey[0], 0xFF);
}

TEST_F(PairingStoreTest, AnyDecodingErrorGivesAnEmptyList) {
  const std::string key = R"("publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")";
  // Each array here holds a single bad entry, so skipping it leaves nothing; a good neighbour
  // would still load.
  const std::string cases[] = {
      "not json",
      R"({"id":"x"})",
      R"([{"id":"x","name":"n",)" + key + "}]",                   // no pairedAt
      R"([{"id":1,"name":"n","pairedAt":1,)" + key + "}]",        // id not a string
      R"([{"id":"x","name":"n","pairedAt":"1",)" + key + "}]",    // date as text
      R"([{"id":"x","name":"n","pairedAt":1e300,)" + key + "}]",  // no date
      R"([{"id":"x","name":"n","pairedAt":1e12,)" + key + "}]",   // beyond what the clock holds
      R"([{"id":"x","name":"n","pairedAt":-1.1e10,)" + key + "}]",
      R"([{"id":"x","name":"n","pairedAt":8245064836,)" + key + "}]",  // 9223372036 s after 1970: the limit
      R"([{"id":"x","name":"n","pairedAt":1,"publicKey":"AA"}])",      // bad Base64
  };
  for (const auto& json : cases) {
    settings_.set("pairedDevices", SettingValue::Data(json.begin(), json.end()));
    EXPECT_TRUE(store().loadPairedDevices().empty()) << json;
    EXPECT_TRUE(settings_.data("pairedDevices"));  // left in place
  }
  const std::string good = R"([{"extra":true,"id":"x\u0041","name":"n","pairedAt":12.5,)" + key + "}]";
  settings_.set("pairedDevices", SettingValue::Data(good.begin(), good.end()));
  const auto loaded = store().loadPairedDevices();
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0].id, "xA");
  // The clock's limits themselves still hold.
  for (const char* edge : {"8245064835.5", "-10201679235.5"}) {
    // Each edge lies half a second inside its limit: 8,245,064,835.5 + 978,307,200 =
    // 9,223,372,035.5 s after 1970, just below the 9,223,372,036 refused above.
    const std::string json = R"([{"id":"x","name":"n","pairedAt":)" + std::string(edge) + "," + key + "}]";
    settings_.set("pairedDevices", SettingValue::Data(json.begin(), json.end()));
    EXPECT_EQ(store().loadPairedDevices().size(), 1u) << edge;
  }
  settings_.set("pairedDevices", "a text, not data");
  EXPECT_TRUE(store().loadPairedDevices().empty());
}

TEST_F(PairingStoreTest, AnEntryThatDoesNotDecodeIsSkippedAndKeptAsItStands) {
  const std::string key = R"("publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=")";
  // Valid Base64, but of 31 bytes, so the length alone makes this entry fail.
  const std::string shortKey =
      R"({"id":"B-2","name":"Bob","pairedAt":2,"publicKey":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHg=="})";
  const std::string stored = R"([{"id":"A-1","name":"Ann","pairedAt":1,)" + key + "}," + shortKey + "," +
                             R"({"id":"C-3","name":"Cid","pairedAt":3,)" + key + "},7]";
  settings_.set("pairedDevices", SettingValue::Data(stored.begin(), stored.end()));
  const auto storedEntries = [&] {
    const auto data = settings_.data("pairedDevices");
    return nlohmann::json::parse(std::string(data->begin(), data->end()));
  };
  const nlohmann::json before = storedEntries();

  // One store serves the load and both saves, because the skipped entries are remembered in the
  // object that loaded them.
  PairingStore pairing = store();
  auto devices = pairing.loadPairedDevices();
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0].id, "A-1");
  EXPECT_EQ(devices[1].id, "C-3");
  ASSERT_EQ(lines_.size(), 2u);
  // The log counts from one: array index 1 is reported as device 2, and the bare 7 at index 3 as
  // device 4, without an id because it has none.
  EXPECT_EQ(lines_[0],
            "Skipped stored paired device 2 (id B-2): its key is not 32 bytes of Base64; it stays stored as it is");
  EXPECT_EQ(lines_[1], "Skipped stored paired device 4: not an object; it stays stored as it is");
  EXPECT_EQ(storedEntries(), before);  // loading writes nothing

  // A new device is saved beside the kept entries, which stay at their places.
  PairedDevice dan{"D-4", "Dan", {}, std::chrono::system_clock::time_point(std::chrono::seconds(1'000'000'000))};
  devices.push_back(dan);
  pairing.savePairedDevices(devices);
  nlohmann::json after = storedEntries();
  // Three devices and two kept entries: A-1, the damaged B-2 back at index 1, C-3, the 7 back at
  // index 3, then D-4.
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[3], before[3]);
  EXPECT_EQ(after[4]["id"], "D-4");
  EXPECT_EQ(store().loadPairedDevices(), (std::vector<PairedDevice>{devices[0], devices[1], dan}));

  // The damaged device pairing again takes its entry's place.
  PairedDevice bob{"B-2", "Bob", {}, dan.pairedAt};
  bob.publicKey[0] = 9;
  devices.push_back(bob);
  // The damaged B-2 now drops out because a device has its id, while the 7 is still kept from the
  // one load. A-1, C-3 and D-4 fill indexes 0 to 2, the 7 returns to 3, and the new B-2 follows at
  // 4.
  pairing.savePairedDevices(devices);
  after = storedEntries();
  ASSERT_EQ(after.size(), 5u);
  EXPECT_EQ(after[3], before[3]);
  EXPECT_EQ(after[4]["id"], "B-2");
  EXPECT_EQ(store().loadPairedDevices(), devices);
}

}  // namespace
}  // namespace tarnwick
