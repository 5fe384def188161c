#pragma once
// Opens the session's channels over the network transport: a connection
// with the handshake's parameters, wrapped in a MessageChannel that checks
// the peer against the network access policy when it is ready. Everything
// given must outlive the channels made here (the transport also outlives
// their connections).

#include "HostClient/SessionChannel.h"
#include "Platform/Network/NetworkInterfaces.h"
#include "Platform/Settings/SettingsStore.h"
#include "Platform/Transport/Transport.h"

namespace tarnwick {

class NetworkSessionConnector final : public SessionConnector {
 public:
  NetworkSessionConnector(Transport& transport, const SettingsStore& settings, const NetworkInterfaces& interfaces)
      : transport_(transport), settings_(settings), interfaces_(interfaces) {}

  // Throws Failure<TransportError> when the transport cannot honour the parameters.
  std::unique_ptr<SessionChannel> makeChannel(const NetworkEndpoint& endpoint,
                                              const TransportParameters& parameters) override;

 private:
  Transport& transport_;
  const SettingsStore& settings_;
  const NetworkInterfaces& interfaces_;
};

}  // namespace tarnwick
