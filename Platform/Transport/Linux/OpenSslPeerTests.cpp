// Peers that this code did not write: the stock `openssl s_client` against
// our listener, and a blocking OpenSSL server for closes our own transport
// never makes (no close_notify, resets).

#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "Platform/Transport/Testing/LoopbackTls.h"
#include "Platform/Transport/Testing/RawTlsPeer.h"

namespace tarnwick {
namespace {

using testing::keyOf;
using testing::LoopbackListener;
using testing::receiveExactly;
using testing::StateLog;
using testing::tlsParameters;

// Writes two lowercase digits a byte, high half first, so 0x42 becomes "42" and 0x0a becomes "0a";
// this is the form that -psk takes.
std::string hex(std::span<const std::uint8_t> bytes) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (auto b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Runs the command through the shell and blocks until it exits. Standard input is /dev/null, so
// s_client meets the end of its input and quits after the handshake; standard error is merged in
// because diagnostics go there. The exit status is dropped, and a failed popen gives an empty
// string.
std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " </dev/null 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
  }
  return output;
}

// Each refused case departs from the accepted one in its protocol version, suite, key or identity,
// so a refusal can be traced to that setting.
TEST(OpenSslClientTest, OnlyTheRightKeyWithEcdhePskChaCha20OverTls12IsAccepted) {
  FakeNetworkInterfaces interfaces;
  SocketTransport transport{interfaces};
  const PreSharedKey device{"device-1", keyOf(0x42)};
  const std::string rightKey = hex(device.key.bytes());
  struct Case {
    const char* name;
    std::string options;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"right identity and key", "-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305 -psk_identity device-1 -psk " + rightKey,
       true},
      {"TLS 1.3", "-tls1_3 -psk_identity device-1 -psk " + rightKey, false},
      {"plain PSK without ECDHE", "-tls1_2 -cipher PSK-CHACHA20-POLY1305 -psk_identity device-1 -psk " + rightKey,
       false},
      {"a CBC suite", "-tls1_2 -cipher ECDHE-PSK-AES128-CBC-SHA256 -psk_identity device-1 -psk " + rightKey, false},
      {"a wrong key", "-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305 -psk_identity device-1 -psk " + std::string(64, '7'),
       false},
      {"an unknown identity", "-tls1_2 -cipher ECDHE-PSK-CHACHA20-POLY1305 -psk_identity stranger -psk " + rightKey,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StateLog states;
    ThreadQueue queue("s_client-test");
    // The device's key is second in the list, so the accepted case also shows that the identity
    // selects the key rather than the first entry being taken.
    LoopbackListener listener(transport, queue, tlsParameters({{"other", keyOf(1)}, device}));
    // The client needs a thread of its own: run() blocks until the process exits, and the process
    // can't finish its handshake until this thread accepts and starts the server side. The
    // ten-second timeout bounds client.get().
    auto client = std::async(std::launch::async, [&] {
      return run("timeout 10 openssl s_client -connect 127.0.0.1:" + std::to_string(listener.port()) + " " + c.options);
    });
    auto server = listener.next();
    ASSERT_TRUE(server);
    states.attach(*server);
    server->start(queue);
    auto outcome = states.outcome();
    // Collected before the outcome is checked, so that every failure below can print what the
    // client said.
    const std::string output = client.get();
    ASSERT_TRUE(outcome) << output;
    if (c.accepted) {
      EXPECT_EQ(outcome->kind, ConnectionState::Kind::ready) << output;
      EXPECT_EQ(server->negotiatedCipherSuite(), 0xCCAC);
      EXPECT_NE(output.find("ECDHE-PSK-CHACHA20-POLY1305"), std::string::npos) << output;
    } else {
      EXPECT_EQ(outcome->kind, ConnectionState::Kind::failed) << output;
      ASSERT_TRUE(outcome->error);
      EXPECT_TRUE(outcome->error->isTls()) << outcome->error->description();
    }
    server.reset();
  }
}

// Members are destroyed in reverse order, so the connection goes first, while the queue and log it
// reports to still exist.
class RawPeerTest : public ::testing::Test {
 protected:
  FakeNetworkInterfaces interfaces;
  SocketTransport transport{interfaces};
  StateLog states;
  ThreadQueue queue{"raw-peer-test"};
  testing::RawTlsPeer peer{"device-1", std::vector<std::uint8_t>(32, 0x42)};
  std::shared_ptr<Connection> connection;

  // Returns with both ends through the handshake. The peer accepts on another thread because its
  // sockets block, and its accept can't complete until the connection here is started.
  void connect() {
    auto accepted = std::async(std::launch::async, [&] { return peer.accept(); });
    connection = transport.makeConnection(NetworkEndpoint::host("127.0.0.1", peer.port()),
                                          tlsParameters({{"device-1", keyOf(0x42)}}));
    states.attach(*connection);
    connection->start(queue);
    ASSERT_TRUE(accepted.get());
    ASSERT_EQ(states.outcome()->kind, ConnectionState::Kind::ready);
  }
};

TEST_F(RawPeerTest, PeerClosingWithoutCloseNotifyEndsTheStream) {
  connect();
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  peer.write(bytes);
  peer.closeWithoutNotify();
  ReceivedData first = receiveExactly(*connection, 3);
  EXPECT_EQ(first.data.toVector(), bytes);
  // The first receive took all three bytes, so this one finds only the end. It must report the end
  // of the stream although no close_notify came.
  ReceivedData end = receiveExactly(*connection, 4);
  // The streamed message is evaluated only when the expectation fails, so the empty optional isn't
  // dereferenced on success.
  EXPECT_FALSE(end.error) << end.error->description();
  EXPECT_TRUE(end.endOfStream);
}

TEST_F(RawPeerTest, RecordThatCannotBeDecryptedIsATlsError) {
  connect();
  const std::vector<std::uint8_t> alert{0x15, 0x03, 0x03, 0x00, 0x02, 0x02, 0x28};
  // These bytes bypass the peer's TLS layer after the session keys are in use, so decryption fails
  // and the error must be a TLS one, not an errno.
  peer.writeRaw(alert);
  ReceivedData r = receiveExactly(*connection, 4);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->isTls()) << r.error->description();
}

TEST_F(RawPeerTest, ResetIsEconnreset) {
  connect();
  peer.reset();
  // The reset may be noticed before or after this receive is queued; a read-ahead error is kept
  // for the next receive, so both orders give the same result.
  ReceivedData r = receiveExactly(*connection, 4);
  ASSERT_TRUE(r.error);
  EXPECT_TRUE(r.error->isPosix(ECONNRESET)) << r.error->description();
}

TEST_F(RawPeerTest, PeerClosingDuringTheHandshakeIsAReset) {
  auto accepted = std::async(std::launch::async, [&] {
    // Only TCP is accepted, so the client is left in the middle of its handshake. A plain end of
    // stream at that point is also turned into ECONNRESET, so the result doesn't depend on how the
    // close arrives.
    peer.acceptTcp();
    peer.closeWithoutNotify();
  });
  connection = transport.makeConnection(NetworkEndpoint::host("127.0.0.1", peer.port()),
                                        tlsParameters({{"device-1", keyOf(0x42)}}));
  states.attach(*connection);
  connection->start(queue);
  accepted.get();
  auto outcome = states.outcome();
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->kind, ConnectionState::Kind::failed);
  EXPECT_TRUE(outcome->error->isPosix(ECONNRESET)) << outcome->error->description();
}

}  // namespace
}  // namespace tarnwick
