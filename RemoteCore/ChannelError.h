#pragma once
// The error of every message-channel operation, with the sentence the user
// sees. `failed` carries its text; the channel's own texts are below.

#include <string>
#include <string_view>

namespace tarnwick {

class ChannelError {
 public:
  enum class Case { failed, authenticationFailed, closed };

  static ChannelError failed(std::string text) { return ChannelError(Case::failed, std::move(text)); }
  static ChannelError authenticationFailed() { return ChannelError(Case::authenticationFailed, {}); }
  static ChannelError closed() { return ChannelError(Case::closed, {}); }

  Case kind() const { return case_; }
  // The text of `failed`; empty for the other cases.
  const std::string& text() const { return text_; }
  std::string description() const;
  // An unreachable Mac: a retry without pairing again may help.
  bool isUnreachable() const;

  friend bool operator==(const ChannelError&, const ChannelError&) = default;

  static const std::string& refusedText();
  static const std::string& notAnsweringText();
  static const std::string& notAcceptingText();
  static const std::string& forwardSecrecyText();
  static const std::string& authenticationText();
  // "Blocked: " + endpoint (or "the other device") + " isn't on your local network".
  static std::string blockedText(std::string_view endpoint);

 private:
  ChannelError(Case c, std::string text) : case_(c), text_(std::move(text)) {}
  Case case_;
  std::string text_;
};

}  // namespace tarnwick
