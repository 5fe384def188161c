/*
 * Holds the sentences shown for channel failures and derives an error's description from its case.
 * Each fixed text is a function-local static, built on the first call and valid until the program
 * ends, so callers may keep the reference.
 */
#include "RemoteCore/ChannelError.h"

#include "RemoteCore/Branding.h"

namespace tarnwick {

const std::string& ChannelError::refusedText() {
  static const std::string text = "The Mac refused this iPad. If it was removed on the Mac, tap Pair Again.";
  return text;
}

const std::string& ChannelError::notAnsweringText() {
  static const std::string text =
      "The Mac isn't answering. It may be asleep: a MacBook with its lid closed sleeps unless an external display "
      "is connected. Wake the Mac and try again. There's no need to pair again.";
  return text;
}

const std::string& ChannelError::notAcceptingText() {
  // The std::string(...) is needed because a string_view cannot be joined to a literal with +.
  static const std::string text = "The Mac is on the network, but " + std::string(Branding::hostAppName) +
                                  " isn't accepting connections. Open it on the Mac and check Allow connections in "
                                  "its menu. There's no need to pair again.";
  return text;
}

const std::string& ChannelError::forwardSecrecyText() {
  static const std::string text = "The connection didn't negotiate forward-secret encryption";
  return text;
}

const std::string& ChannelError::authenticationText() {
  static const std::string text =
      "Couldn't authenticate: wrong pairing code, or this device isn't paired with that Mac";
  return text;
}

std::string ChannelError::blockedText(std::string_view endpoint) {
  return "Blocked: " + std::string(endpoint) + " isn't on your local network";
}

// Only `failed` stores its text; the other two cases hold an empty one, so their sentences are
// supplied here.
std::string ChannelError::description() const {
  switch (case_) {
    case Case::failed: return text_;
    case Case::authenticationFailed: return authenticationText();
    case Case::closed: return "The connection was closed";
  }
  return text_;
}

bool ChannelError::isUnreachable() const {
  // Recognised by comparing the whole sentence: a `failed` error whose text adds to or rewords
  // either one does not count as unreachable.
  return case_ == Case::failed && (text_ == notAnsweringText() || text_ == notAcceptingText());
}

}  // namespace tarnwick
