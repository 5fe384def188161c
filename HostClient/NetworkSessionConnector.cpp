/*
 * Builds a channel from the inside out: a connection for the endpoint, a MessageChannel around it
 * with the settings and interfaces, and a MessageSessionChannel that the caller has still to
 * start.
 */
#include "HostClient/NetworkSessionConnector.h"

#include "HostClient/MessageSessionChannel.h"
#include "RemoteCore/MessageChannel.h"

namespace tarnwick {

std::unique_ptr<SessionChannel> NetworkSessionConnector::makeChannel(const NetworkEndpoint& endpoint,
                                                                     const TransportParameters& parameters) {
  return std::make_unique<MessageSessionChannel>(
      MessageChannel::make(transport_.makeConnection(endpoint, parameters), settings_, interfaces_));
}

}  // namespace tarnwick
