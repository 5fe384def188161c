#pragma once
// The interface address list from getifaddrs, each interface classified
// through sysfs (SysfsInterfaceClassifier).

#include "Platform/Network/Linux/SysfsInterfaceClassifier.h"
#include "Platform/Network/NetworkInterfaces.h"

namespace tarnwick {

class LinuxNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit LinuxNetworkInterfaces(SysfsInterfaceClassifier classifier = SysfsInterfaceClassifier())
      : classifier_(std::move(classifier)) {}

  // Entries of other families (link-layer) and entries without an address
  // are left out; the netmask is read in the layout of the address's family.
  std::vector<InterfaceAddress> addresses() const override;
  NetworkInterfaceKind kind(std::string_view name) const override { return classifier_.classify(name); }

 private:
  SysfsInterfaceClassifier classifier_;
};

}  // namespace tarnwick
