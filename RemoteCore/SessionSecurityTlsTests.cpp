// The parameter sets driven through a real OpenSSL TLS 1.2 handshake over an
// in-memory BIO pair: both ends negotiate the ECDHE-PSK suite, export the
// same keying material, and the proof binds to that one session.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cstring>
#include <memory>

#include "Platform/Settings/Fake/MemorySettingsStore.h"
#include "RemoteCore/SessionSecurity.h"

namespace tarnwick {
namespace {

using Bytes = std::vector<std::uint8_t>;

// OpenSSL selects TLS 1.2 suites by name, while the parameters hold protocol numbers. A suite
// added to SessionSecurity needs its name added here.
const char* opensslName(std::uint16_t suite) {
  return suite == TlsCipherSuite::ecdhePskWithChaCha20Poly1305Sha256 ? "ECDHE-PSK-CHACHA20-POLY1305" : "";
}

// The pre-shared-key callbacks receive only the SSL pointer, so endpoint() stores the parameters
// there as app data; it must have done so before a handshake runs.
const TransportParameters& parametersOf(SSL* ssl) {
  return *static_cast<const TransportParameters*>(SSL_get_app_data(ssl));
}

// Returns the key length. OpenSSL reads 0 as "no key" and fails the handshake, so a key that does
// not fit is refused, not cut short.
unsigned int copyKey(const PreSharedKey& psk, unsigned char* out, unsigned int capacity) {
  if (psk.key.size() > capacity) return 0;
  std::memcpy(out, psk.key.bytes().data(), psk.key.size());
  return static_cast<unsigned int>(psk.key.size());
}

unsigned int clientCallback(SSL* ssl, const char*, char* identity, unsigned int identityCapacity, unsigned char* key,
                            unsigned int keyCapacity) {
  // A client set holds one key, so the first is the one to offer; an empty list would be undefined
  // behaviour here.
  const auto& psk = parametersOf(ssl).tls->preSharedKeys.front();
  // The + 1 counts the terminator, which OpenSSL needs to find the end of the identity.
  if (psk.identity.size() + 1 > identityCapacity) return 0;
  std::memcpy(identity, psk.identity.c_str(), psk.identity.size() + 1);
  return copyKey(psk, key, keyCapacity);
}

unsigned int serverCallback(SSL* ssl, const char* identity, unsigned char* key, unsigned int keyCapacity) {
  // Looks the key up by the identity the client sent, as a listener may hold several; the first
  // match wins.
  for (const auto& psk : parametersOf(ssl).tls->preSharedKeys) {
    if (psk.identity == identity) return copyKey(psk, key, keyCapacity);
  }
  // An unknown identity ends the handshake.
  return 0;
}

// Builds one end of a connection from a parameter set. The SSL keeps a pointer to `p`, not a copy,
// so the parameters must outlive it.
std::unique_ptr<SSL, decltype(&SSL_free)> endpoint(const TransportParameters& p, bool server) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_method()), &SSL_CTX_free);
  SSL_CTX_set_min_proto_version(context.get(), p.tls->minimumVersion);
  SSL_CTX_set_max_proto_version(context.get(), p.tls->maximumVersion);
  std::string names;
  // Joins the names with colons, the separator of OpenSSL's cipher lists; a single suite gets
  // none.
  for (auto suite : p.tls->cipherSuites) names += std::string(names.empty() ? "" : ":") + opensslName(suite);
  EXPECT_EQ(SSL_CTX_set_cipher_list(context.get(), names.c_str()), 1);
  if (server) {
    SSL_CTX_set_psk_server_callback(context.get(), serverCallback);
  } else {
    SSL_CTX_set_psk_client_callback(context.get(), clientCallback);
  }
  // SSL_new takes its own reference to the context, so the local one may be released on return.
  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(SSL_new(context.get()), &SSL_free);
  // App data is an untyped mutable pointer, hence the cast; parametersOf() reads it back as const.
  SSL_set_app_data(ssl.get(), const_cast<TransportParameters*>(&p));
  return ssl;
}

// Outcome of one handshake. The suites and exports are filled in only after both ends finish, so a
// failed handshake leaves them empty.
struct Session {
  bool established = false;
  std::optional<std::uint16_t> clientSuite, hostSuite;
  Bytes clientExport, hostExport;
};

Bytes exportProofMaterial(SSL* ssl) {
  Bytes out(32);
  const auto label = SessionSecurity::proofLabel;
  // The last three arguments say that no context is given. Under TLS 1.2 an absent context exports
  // different bytes from an empty one, so both ends have to make the same choice.
  if (SSL_export_keying_material(ssl, out.data(), out.size(), label.data(), label.size(), nullptr, 0, 0) != 1)
    return {};
  return out;
}

std::optional<std::uint16_t> suiteOf(SSL* ssl) {
  const SSL_CIPHER* cipher = SSL_get_current_cipher(ssl);
  // No cipher is current until one has been negotiated.
  if (!cipher) return std::nullopt;
  return static_cast<std::uint16_t>(SSL_CIPHER_get_protocol_id(cipher));
}

// Runs both ends in one thread by letting them take turns until both are done or one fails.
Session handshake(const TransportParameters& clientParameters, const TransportParameters& hostParameters) {
  auto client = endpoint(clientParameters, false);
  auto host = endpoint(hostParameters, true);
  BIO *clientBio = nullptr, *hostBio = nullptr;
  // What one BIO writes the other reads; size 0 selects OpenSSL's default buffer.
  BIO_new_bio_pair(&clientBio, 0, &hostBio, 0);
  // Each end reads and writes through the same BIO, and the SSL takes ownership of it, so it is
  // not freed here.
  SSL_set_bio(client.get(), clientBio, clientBio);
  SSL_set_bio(host.get(), hostBio, hostBio);
  SSL_set_connect_state(client.get());
  SSL_set_accept_state(host.get());

  Session session;
  // Nothing has been exchanged yet, so this passes an empty suite to the check below.
  session.clientSuite = SSL_is_init_finished(client.get()) ? suiteOf(client.get()) : std::nullopt;
  EXPECT_FALSE(SessionSecurity::isForwardSecret(session.clientSuite));  // no TLS session yet
  bool clientDone = false, hostDone = false;
  // The limit keeps the test from hanging if both ends go on waiting for each other.
  for (int round = 0; round < 20 && !(clientDone && hostDone); ++round) {
    // The client goes first because it sends the opening message. The flags travel as pointers so
    // that setting them reaches the variables outside the loop.
    for (auto [ssl, done] : {std::pair{client.get(), &clientDone}, std::pair{host.get(), &hostDone}}) {
      if (*done) continue;
      // Running out of input is normal here: the end asks for more data and continues after its
      // peer's next turn.
      const int result = SSL_do_handshake(ssl);
      if (result == 1) {
        *done = true;
      } else if (const int error = SSL_get_error(ssl, result);
                 error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
        // OpenSSL's error queue belongs to the thread; a leftover entry could make SSL_get_error
        // misreport a later handshake.
        ERR_clear_error();
        return session;
      }
    }
  }
  session.established = clientDone && hostDone;
  if (!session.established) return session;
  session.clientSuite = suiteOf(client.get());
  session.hostSuite = suiteOf(host.get());
  session.clientExport = exportProofMaterial(client.get());
  session.hostExport = exportProofMaterial(host.get());
  return session;
}

TEST(SessionSecurityTls, PairingConnectionIsForwardSecretAndProofBindsToIt) {
  MemorySettingsStore settings;
  const auto code = SessionSecurity::newPairingCode();
  // Host and client derive their keys separately from the same code, as two devices would.
  const auto host = SessionSecurity::listenerParameters(
      {{std::string(SessionSecurity::pairingLabel), SessionSecurity::pairingKey(code)}}, settings);
  const auto clientKey = SessionSecurity::pairingKey(code);
  const auto client =
      SessionSecurity::clientParameters(std::string(SessionSecurity::pairingLabel), clientKey, settings);

  const auto first = handshake(client, host);
  ASSERT_TRUE(first.established);
  EXPECT_TRUE(SessionSecurity::isForwardSecret(first.clientSuite));
  EXPECT_TRUE(SessionSecurity::isForwardSecret(first.hostSuite));
  // exportProofMaterial returns nothing on failure; without this check two failed exports would
  // compare equal below.
  ASSERT_EQ(first.clientExport.size(), 32u);
  EXPECT_EQ(first.clientExport, first.hostExport);

  const auto proof = SessionSecurity::proof(clientKey, first.clientExport);
  // The host verifies with its own export and its own copy of the key.
  EXPECT_TRUE(SessionSecurity::isValidProof(proof, first.hostExport, host.tls->preSharedKeys[0].key));

  // Another session exports other material: the first session's proof fails there.
  const auto second = handshake(client, host);
  ASSERT_TRUE(second.established);
  EXPECT_NE(second.hostExport, first.hostExport);
  // The key is unchanged, so the rejection comes from the new session's material alone.
  EXPECT_FALSE(SessionSecurity::isValidProof(proof, second.hostExport, host.tls->preSharedKeys[0].key));
}

TEST(SessionSecurityTls, WrongCodeFailsTheHandshake) {
  MemorySettingsStore settings;
  const auto host = SessionSecurity::listenerParameters(
      {{std::string(SessionSecurity::pairingLabel), SessionSecurity::pairingKey("123456")}}, settings);
  const auto client = SessionSecurity::clientParameters(std::string(SessionSecurity::pairingLabel),
                                                        SessionSecurity::pairingKey("123457"), settings);
  // The identity matches and the server finds a key, but the two ends then compute different
  // session secrets and cannot complete the exchange.
  EXPECT_FALSE(handshake(client, host).established);
}

TEST(SessionSecurityTls, PairedDeviceConnectsUnderItsIdentity) {
  MemorySettingsStore settings;
  const auto hostPrivate = X25519PrivateKey::generate();
  const auto devicePrivate = X25519PrivateKey::generate();
  const auto other = X25519PrivateKey::generate();
  // The other device is listed first, so a lookup that ignored the identity would pick the wrong
  // key and fail.
  const auto host = SessionSecurity::listenerParameters(
      {{SessionSecurity::deviceIdentity("OTHER"),
        SessionSecurity::deviceKey(hostPrivate, other.publicKey(), "HOST", "OTHER")},
       {SessionSecurity::deviceIdentity("DEVICE"),
        SessionSecurity::deviceKey(hostPrivate, devicePrivate.publicKey(), "HOST", "DEVICE")}},
      settings);
  const auto client = SessionSecurity::clientParameters(
      SessionSecurity::deviceIdentity("DEVICE"),
      SessionSecurity::deviceKey(devicePrivate, hostPrivate.publicKey(), "HOST", "DEVICE"), settings);
  const auto session = handshake(client, host);
  ASSERT_TRUE(session.established);
  EXPECT_TRUE(SessionSecurity::isForwardSecret(session.hostSuite));

  // An identity the listener does not hold fails.
  const auto stranger =
      SessionSecurity::clientParameters(SessionSecurity::deviceIdentity("STRANGER"), SymmetricKey::random(), settings);
  // serverCallback finds no entry and returns 0, so the key itself never matters.
  EXPECT_FALSE(handshake(stranger, host).established);
}

TEST(SessionSecurityTls, ListenerWithoutKeysAdmitsNobody) {
  MemorySettingsStore settings;
  // The empty list becomes one placeholder entry, so the lookup below succeeds and the handshake
  // fails on the key.
  const auto host = SessionSecurity::listenerParameters({}, settings);
  // Even a client that guesses the placeholder identity lacks its random key.
  const auto client = SessionSecurity::clientParameters(std::string(SessionSecurity::placeholderIdentity),
                                                        SymmetricKey(Bytes(32, 0)), settings);
  EXPECT_FALSE(handshake(client, host).established);
}

}  // namespace
}  // namespace tarnwick
