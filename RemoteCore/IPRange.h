#pragma once
// A trusted address range in CIDR form (IPv4 prefixes 8 to 32, IPv6
// prefixes 32 to 128). The parser is the only producer: the address has 4
// or 16 bytes in network order, the prefix is within bounds, and every bit
// past the prefix is zero.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarnwick {

class IPRange {
 public:
  // Parses "address" or "address/prefix" after trimming blanks, tabs and the
  // other Unicode space separators (line breaks are kept, so they fail).
  // An address of four dot-separated parts is read as IPv4, anything else as
  // IPv6. The prefix is decimal with an optional sign. Host bits are
  // cleared. Gives nothing, silently, for anything else; callers word the
  // message.
  static std::optional<IPRange> parse(std::string_view text);

  const std::vector<std::uint8_t>& address() const { return address_; }
  int prefixLength() const { return prefixLength_; }

  // "192.168.1.0/24", "2001:db8::/32": the prefix is always written. The
  // text parses back to an equal range.
  std::string description() const;

  // Prefix match; false for an address of the other family.
  bool contains(std::span<const std::uint8_t> bytes) const;

  friend bool operator==(const IPRange&, const IPRange&) = default;

 private:
  IPRange(std::vector<std::uint8_t> address, int prefixLength)
      : address_(std::move(address)), prefixLength_(prefixLength) {}

  std::vector<std::uint8_t> address_;
  int prefixLength_ = 0;
};

}  // namespace tarnwick
