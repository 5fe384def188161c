// Two TLS pumps joined by copying each one's outbound ciphertext into the
// other's inbound buffer: the handshake, records, close_notify and damaged
// records without any socket.

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>

#include "Platform/Transport/Linux/TlsPump.h"
#include "Platform/Transport/Testing/LoopbackTls.h"

namespace tarnwick {
namespace {

using testing::keyOf;
using testing::tlsParameters;

std::shared_ptr<TlsContext> context(TlsContext::Role role, std::vector<PreSharedKey> keys) {
  return std::make_shared<TlsContext>(*tlsParameters(std::move(keys)).tls, role);
}

// Moves what `from` wrote into `to`'s inbound buffer; returns the byte count.
std::size_t carry(TlsPump& from, TlsPump& to) {
  auto& bytes = from.outbound();
  const std::size_t n = bytes.size();
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (n > 0) std::memcpy(to.inbound().room(n), bytes.data(), n);
  to.inbound().commit(n);
  bytes.clear();
  return n;
}

// Runs both handshakes to their end, carrying the flights between them.
std::pair<TlsPump::Handshake, TlsPump::Handshake> shake(TlsPump& client, TlsPump& server) {
  // The client has to speak first. In a successful TLS 1.2 handshake, round one carries the
  // ClientHello and the server's reply, and round two carries the client's key exchange and
  // Finished, then the server's Finished, so both ends are done after two rounds. The limit of ten
  // turns a stalled exchange into a wantRead result instead of a hang.
  auto c = client.handshake();
  auto s = TlsPump::Handshake::wantRead;
  for (int flight = 0; flight < 10; ++flight) {
    // carry() stands first in both conditions so that it runs regardless of the states, which lets
    // a failing side's alert still reach the other.
    if (carry(client, server) > 0 || s == TlsPump::Handshake::wantRead) s = server.handshake();
    if (carry(server, client) > 0 && c == TlsPump::Handshake::wantRead) c = client.handshake();
    if (c != TlsPump::Handshake::wantRead && s != TlsPump::Handshake::wantRead) break;
  }
  return {c, s};
}

// Stops alike on wantRead, close_notify and failure; a test that cares which it was calls
// decrypt() once more. The chunk is smaller than a full record, so 16384 bytes arrive as 7000,
// 7000 and 2384.
std::vector<std::uint8_t> readAll(TlsPump& pump) {
  std::vector<std::uint8_t> out;
  std::uint8_t chunk[7000];
  for (;;) {
    const int n = pump.decrypt(chunk, sizeof chunk);
    if (n <= 0) break;
    out.insert(out.end(), chunk, chunk + n);
  }
  return out;
}

// The server lists the client's key second, so the lookup has to get past a different identity.
// The key is declared before the pumps because their initializers use it.
class TlsPumpTest : public ::testing::Test {
 protected:
  const PreSharedKey device{"device-1", keyOf(0x42)};
  TlsPump client{context(TlsContext::Role::client, {device})};
  TlsPump server{context(TlsContext::Role::server, {{"other", keyOf(1)}, device})};
};

TEST_F(TlsPumpTest, HandshakeNegotiatesTheSuiteAndBothEndsExportTheSameSecret) {
  // Neither pump has an SSL object yet, so both queries must come back empty rather than fail.
  EXPECT_FALSE(client.cipherSuite());
  EXPECT_FALSE(client.exportKeyingMaterial("EXPORTER-test", 32));
  EXPECT_FALSE(server.isPlain());
  EXPECT_TRUE(server.isServer());
  EXPECT_FALSE(client.isServer());

  const auto [c, s] = shake(client, server);
  ASSERT_EQ(c, TlsPump::Handshake::done);
  ASSERT_EQ(s, TlsPump::Handshake::done);
  EXPECT_EQ(client.cipherSuite(), TlsCipherSuite::ecdhePskWithChaCha20Poly1305Sha256);
  EXPECT_EQ(server.cipherSuite(), TlsCipherSuite::ecdhePskWithChaCha20Poly1305Sha256);
  const auto mine = client.exportKeyingMaterial("EXPORTER-test", 32);
  ASSERT_TRUE(mine);
  EXPECT_EQ(mine->size(), 32u);
  EXPECT_EQ(mine, server.exportKeyingMaterial("EXPORTER-test", 32));
  // The label is part of the derivation, so another label must give other bytes from the same
  // session.
  EXPECT_NE(mine, server.exportKeyingMaterial("EXPORTER-other", 32));
}

TEST_F(TlsPumpTest, ContentCrossesInRecordsBothWaysAndAnEmptyInboundWantsMore) {
  ASSERT_EQ(shake(client, server), std::make_pair(TlsPump::Handshake::done, TlsPump::Handshake::done));
  std::uint8_t byte;
  EXPECT_EQ(server.decrypt(&byte, 1), TlsPump::wantRead);

  // Larger than one record (16 KiB), so it spans several.
  std::vector<std::uint8_t> large(100'000);
  // The values wrap from 255 back to 0, giving a repeating pattern of 256 bytes.
  std::iota(large.begin(), large.end(), std::uint8_t{0});
  client.encrypt(large.data(), large.size());
  // With 16384 bytes to a record, 100000 bytes make six full records and one of 1696. Each adds a
  // 5-byte header and a 16-byte tag, 147 bytes in all.
  EXPECT_GT(client.outbound().size(), large.size());  // record overhead, nothing held back
  carry(client, server);
  EXPECT_EQ(readAll(server), large);

  const std::vector<std::uint8_t> reply{'o', 'k'};
  server.encrypt(reply.data(), reply.size());
  carry(server, client);
  std::uint8_t first;
  // Asking for one byte of a two-byte record leaves the other inside the SSL object, the case
  // hasPlaintext() exists to report.
  ASSERT_EQ(client.decrypt(&first, 1), 1);
  EXPECT_EQ(first, 'o');
  EXPECT_TRUE(client.hasPlaintext());  // the rest of the record is decrypted already
  EXPECT_EQ(readAll(client), std::vector<std::uint8_t>{'k'});
  EXPECT_FALSE(client.hasPlaintext());
}

TEST_F(TlsPumpTest, CloseNotifyEndsThePeersStreamOnce) {
  ASSERT_EQ(shake(client, server), std::make_pair(TlsPump::Handshake::done, TlsPump::Handshake::done));
  const std::vector<std::uint8_t> last{'b', 'y', 'e'};
  client.encrypt(last.data(), last.size());
  client.closeNotify();
  const std::size_t alertSize = client.outbound().size();
  client.closeNotify();  // a second call sends nothing more
  EXPECT_EQ(client.outbound().size(), alertSize);
  carry(client, server);
  // Content sent ahead of the close_notify is still delivered in full before the end shows.
  EXPECT_EQ(readAll(server), last);
  std::uint8_t byte;
  // readAll() has already met the end once, so this also checks that the 0 is repeated on later
  // calls.
  EXPECT_EQ(server.decrypt(&byte, 1), 0);
}

TEST_F(TlsPumpTest, ADamagedRecordIsAFailure) {
  ASSERT_EQ(shake(client, server), std::make_pair(TlsPump::Handshake::done, TlsPump::Handshake::done));
  const std::vector<std::uint8_t> content(64, 'x');
  client.encrypt(content.data(), content.size());
  client.outbound().back() ^= 0x01;  // inside the authentication tag
  carry(client, server);
  std::uint8_t byte[64];
  // The tag is verified before any content is released, so one flipped bit costs the whole record
  // instead of yielding 64 damaged bytes.
  EXPECT_EQ(server.decrypt(byte, sizeof byte), TlsPump::failure);
}

// The two cases fail at different points. An unknown identity is refused in the server's key
// lookup, whereas a wrong key passes the lookup and shows only when the client's Finished doesn't
// decrypt under the server's keys.
TEST(TlsPump, AWrongKeyOrIdentityFailsTheHandshake) {
  struct Case {
    const char* name;
    PreSharedKey clientKey;
  };
  const Case cases[] = {
      {"wrong key", {"device-1", keyOf(0x43)}},
      {"unknown identity", {"device-2", keyOf(0x42)}},
  };
  for (const auto& c : cases) {
    TlsPump client(context(TlsContext::Role::client, {c.clientKey}));
    TlsPump server(context(TlsContext::Role::server, {{"device-1", keyOf(0x42)}}));
    const auto [mine, theirs] = shake(client, server);
    // Accepts a failure on either end, so the test doesn't depend on which side notices first or
    // how the other takes the alert.
    EXPECT_TRUE(mine == TlsPump::Handshake::failed || theirs == TlsPump::Handshake::failed) << c.name;
    EXPECT_FALSE(client.cipherSuite()) << c.name;
    EXPECT_FALSE(server.exportKeyingMaterial("EXPORTER-test", 32)) << c.name;
  }
}

TEST(TlsPump, APlainPumpPassesBytesUnchanged) {
  TlsPump sender(nullptr), receiver(nullptr);
  EXPECT_TRUE(sender.isPlain());
  EXPECT_EQ(sender.handshake(), TlsPump::Handshake::done);
  EXPECT_FALSE(sender.cipherSuite());
  EXPECT_FALSE(sender.exportKeyingMaterial("EXPORTER-test", 32));
  const std::vector<std::uint8_t> content{1, 2, 3, 4, 5};
  sender.encrypt(content.data(), content.size());
  EXPECT_EQ(sender.outbound(), content);
  sender.closeNotify();
  // A plain stream has no close_notify, so the outbound bytes must be left as they were.
  EXPECT_EQ(sender.outbound(), content);
  EXPECT_FALSE(receiver.hasPlaintext());
  carry(sender, receiver);
  EXPECT_TRUE(receiver.hasPlaintext());
  EXPECT_EQ(readAll(receiver), content);
  std::uint8_t byte;
  // A drained plain pump asks for more instead of reporting an end, which it has no way to know
  // of.
  EXPECT_EQ(receiver.decrypt(&byte, 1), TlsPump::wantRead);
}

}  // namespace
}  // namespace tarnwick
