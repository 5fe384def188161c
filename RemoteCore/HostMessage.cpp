/*
 * Finds a message's wire type code from the kind it holds.
 */
#include "RemoteCore/HostMessage.h"

namespace tarnwick {

std::uint8_t HostMessage::typeCode() const {
  return std::visit([](const auto& k) { return std::remove_cvref_t<decltype(k)>::typeCode; }, kind_);
}

}  // namespace tarnwick
