/*
 * Turns the system's interface address list into InterfaceAddress values, one for each IPv4 or
 * IPv6 entry and in list order. Addresses and netmasks are copied out as bytes, so the result does
 * not depend on the list after it is freed. The link kind comes from the classifier and is looked
 * up by interface name.
 */
#include "Platform/Network/Linux/LinuxNetworkInterfaces.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>
#include <memory>

namespace tarnwick {

namespace {

// N must be the field's size in bytes: 4 for sin_addr, 16 for sin6_addr. The bytes are copied as
// they lie, so they stay in network order.
template <std::size_t N>
std::vector<std::uint8_t> bytesOf(const void* field) {
  const auto* p = static_cast<const std::uint8_t*>(field);
  return {p, p + N};
}

}  // namespace

std::vector<InterfaceAddress> LinuxNetworkInterfaces::addresses() const {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  // Frees the list on every way out, including an exception thrown while the result is built.
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);

  std::vector<InterfaceAddress> result;
  std::map<std::string, NetworkInterfaceKind, std::less<>> kinds;  // one classification per interface and walk
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    // An entry may carry no address, so this test must come before sa_family is read.
    if (entry->ifa_addr == nullptr || entry->ifa_name == nullptr) continue;
    const int family = entry->ifa_addr->sa_family;
    if (family != AF_INET && family != AF_INET6) continue;

    InterfaceAddress item;
    item.name = entry->ifa_name;
    item.isUp = (entry->ifa_flags & IFF_UP) != 0;
    item.isRunning = (entry->ifa_flags & IFF_RUNNING) != 0;
    auto known = kinds.find(item.name);
    // An interface with one IPv4 and two IPv6 addresses gives three entries but is classified
    // once, so its entries agree on the kind within one walk.
    if (known == kinds.end()) known = kinds.emplace(item.name, classifier_.classify(item.name)).first;
    item.kind = known->second;
    if (family == AF_INET) {
      item.address = bytesOf<4>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr);
      if (entry->ifa_netmask)
        item.netmask = bytesOf<4>(&reinterpret_cast<const sockaddr_in*>(entry->ifa_netmask)->sin_addr);
    } else {
      item.address = bytesOf<16>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr)->sin6_addr);
      if (entry->ifa_netmask) {
        item.netmask = bytesOf<16>(&reinterpret_cast<const sockaddr_in6*>(entry->ifa_netmask)->sin6_addr);
      }
    }
    result.push_back(std::move(item));
  }
  return result;
}

}  // namespace tarnwick
