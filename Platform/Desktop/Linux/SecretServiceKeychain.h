#pragma once
// The Secret Service (libsecret) as the keychain. Items use the schema
// "org.tarnwick.GenericPassword" with the attributes "service" and
// "account"; secrets are stored as binary values in the default collection.

#include "Platform/Desktop/Keychain.h"

namespace tarnwick {

class SecretServiceKeychain final : public Keychain {
 public:
  Lookup find(const std::string& service, const std::string& account) override;
  int store(const std::string& service, const std::string& account, const std::string& label,
            const Bytes& secret) override;
  int remove(const std::string& service, const std::string& account) override;
};

}  // namespace tarnwick
