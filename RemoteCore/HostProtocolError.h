#pragma once
// The message codec's error. A frame that fails with `unknownMessage` is
// skipped by the channel's reader (a newer peer's kinds are ignored); every
// other case ends the reading.

#include <cstdint>
#include <string>

namespace tarnwick {

class HostProtocolError {
 public:
  enum class Case : std::uint8_t {
    unknownMessage,     // payload: the unknown type code
    unsupportedFormat,  // payload: a video codec or audio format byte above 1
    messageTooLarge,    // payload: the frame length
    truncated,          // no payload
  };

  static constexpr HostProtocolError unknownMessage(std::uint8_t typeCode) { return {Case::unknownMessage, typeCode}; }
  static constexpr HostProtocolError unsupportedFormat(std::uint8_t rawValue) {
    return {Case::unsupportedFormat, rawValue};
  }
  static constexpr HostProtocolError messageTooLarge(std::int64_t length) { return {Case::messageTooLarge, length}; }
  static constexpr HostProtocolError truncated() { return {Case::truncated, 0}; }

  constexpr Case kind() const { return case_; }
  // The case's payload; 0 for `truncated`.
  constexpr std::int64_t value() const { return value_; }

  // The case name, followed by its payload in parentheses where it has one:
  // "unknownMessage(13)", "truncated".
  std::string description() const;

  friend constexpr bool operator==(const HostProtocolError&, const HostProtocolError&) = default;

 private:
  constexpr HostProtocolError(Case c, std::int64_t v) : case_(c), value_(v) {}
  Case case_;
  std::int64_t value_;
};

}  // namespace tarnwick
