#pragma once
// Generic-password items of the user's secret store, addressed by service
// and account. Lookups tell a missing item apart from a store that could not
// be asked (locked, unreachable), so callers never mistake one for the other.

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace tarnwick {

class Keychain {
 public:
  using Bytes = std::vector<std::uint8_t>;
  struct NotFound {};
  struct Error {
    int status;           // the backend's status code, non-zero
    std::string message;  // the backend's text, never the secret
  };
  using Lookup = std::variant<Bytes, NotFound, Error>;

  virtual ~Keychain() = default;
  virtual Lookup find(const std::string& service, const std::string& account) = 0;
  // Adds or replaces the item; 0 on success, else a non-zero status.
  virtual int store(const std::string& service, const std::string& account, const std::string& label,
                    const Bytes& secret) = 0;
  // 0 on success or when there was no item.
  virtual int remove(const std::string& service, const std::string& account) = 0;
};

}  // namespace tarnwick
