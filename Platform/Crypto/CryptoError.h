#pragma once
// Why a cryptographic operation failed. Thrown as Failure<CryptoError>.

#include <string>

namespace tarnwick {

struct CryptoError {
  enum class Code {
    invalidPublicKey,    // not a raw 32-byte X25519 public key
    invalidPrivateKey,   // not a raw 32-byte X25519 private key
    keyAgreementFailed,  // the library refused the agreement (for example a low-order point)
    randomUnavailable,   // the system's secure random source gave nothing
    operationFailed,     // any other failure inside the crypto library
  };

  Code code;

  static CryptoError invalidPublicKey() { return {Code::invalidPublicKey}; }
  static CryptoError invalidPrivateKey() { return {Code::invalidPrivateKey}; }
  static CryptoError keyAgreementFailed() { return {Code::keyAgreementFailed}; }
  static CryptoError randomUnavailable() { return {Code::randomUnavailable}; }
  static CryptoError operationFailed() { return {Code::operationFailed}; }

  std::string description() const {
    switch (code) {
      case Code::invalidPublicKey: return "The public key is not a valid key.";
      case Code::invalidPrivateKey: return "The private key is not a valid key.";
      case Code::keyAgreementFailed: return "The key agreement failed.";
      case Code::randomUnavailable: return "The system's random number source is unavailable.";
      case Code::operationFailed: return "A cryptographic operation failed.";
    }
    return "A cryptographic operation failed.";
  }

  friend bool operator==(const CryptoError&, const CryptoError&) = default;
};

}  // namespace tarnwick
