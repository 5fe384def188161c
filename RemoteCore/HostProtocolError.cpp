/*
 * Renders the codec's error as its case name, with the payload in parentheses for the three cases
 * that carry one.
 */
#include "RemoteCore/HostProtocolError.h"

namespace tarnwick {

std::string HostProtocolError::description() const {
  const auto withValue = [this](const char* name) { return std::string(name) + "(" + std::to_string(value_) + ")"; };
  switch (case_) {
    case Case::unknownMessage: return withValue("unknownMessage");
    case Case::unsupportedFormat: return withValue("unsupportedFormat");
    case Case::messageTooLarge: return withValue("messageTooLarge");
    case Case::truncated: break;
  }
  // Reached by `truncated`, which leaves the switch without a payload.
  return "truncated";
}

}  // namespace tarnwick
