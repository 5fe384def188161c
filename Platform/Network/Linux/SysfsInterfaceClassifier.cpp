/*
 * Classifies an interface by reading attribute files and testing for entries in its directory
 * below root_. The helpers report a failed read as an empty optional and a failed lookup as
 * absent, so a missing attribute lets a later test decide. Nothing is kept between calls except
 * the root path. The name rule serves both names without a directory and links that the attributes
 * leave open.
 */
#include "Platform/Network/Linux/SysfsInterfaceClassifier.h"

#include <net/if.h>

#include <charconv>
#include <fstream>
#include <optional>
#include <string>

namespace tarnwick {

namespace {

constexpr long arphrdEther = 1;
constexpr long arphrdLoopback = 772;

std::optional<std::string> readFile(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text;
}

// sysfs numbers: "1\n" for type, "0x1003\n" for flags.
std::optional<long> readNumber(const std::filesystem::path& path) {
  auto text = readFile(path);
  if (!text) return std::nullopt;
  std::string_view view = *text;
  while (!view.empty() && (view.back() == '\n' || view.back() == ' ')) view.remove_suffix(1);
  int base = 10;
  // from_chars does not accept a "0x" prefix, so it is removed here: "0x1003" becomes "1003" in
  // base 16, which is 4099.
  if (view.starts_with("0x")) {
    view.remove_prefix(2);
    base = 16;
  }
  long value = 0;
  auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value, base);
  // The whole text must be a number. "12ab" stops after "12" and gives nullopt, as does a value
  // too large for long.
  if (error != std::errc() || end != view.data() + view.size() || view.empty()) return std::nullopt;
  return value;
}

// The overload with an error code does not throw on a filesystem error; such an error counts as
// absent.
bool present(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::exists(path, error);
}

// Compares whole lines, so "DEVTYPE=wwan2" does not match "DEVTYPE=wwan". A last line without a
// newline is compared too.
bool hasLine(std::string_view text, std::string_view line) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (text.substr(0, end) == line) return true;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return false;
}

// The name becomes a single path component below root_. A slash or ".." could lead to another
// directory, and a NUL would end the path early in a system call.
bool isPlainName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

}  // namespace

NetworkInterfaceKind SysfsInterfaceClassifier::kindFromName(std::string_view name) {
  if (name.starts_with("bridge") || name.starts_with("br")) return NetworkInterfaceKind::bridge;
  if (name.starts_with("wl")) return NetworkInterfaceKind::wireless;
  if (name.starts_with("en") || name.starts_with("eth")) return NetworkInterfaceKind::wired;
  return NetworkInterfaceKind::other;
}

NetworkInterfaceKind SysfsInterfaceClassifier::classify(std::string_view name) const {
  if (!isPlainName(name)) return kindFromName(name);
  const auto dir = root_ / std::string(name);
  if (!present(dir)) return kindFromName(name);

  const auto flags = readNumber(dir / "flags");
  const auto type = readNumber(dir / "type");
  // Comparing the optional type with a number is false when the type could not be read, so either
  // attribute alone is enough here.
  if ((flags && (*flags & IFF_LOOPBACK)) || type == arphrdLoopback) return NetworkInterfaceKind::loopback;
  // Comes before the entry tests, so a point-to-point link with a device entry is still other.
  if (flags && (*flags & IFF_POINTOPOINT)) return NetworkInterfaceKind::other;
  if (present(dir / "wireless") || present(dir / "phy80211")) return NetworkInterfaceKind::wireless;
  if (present(dir / "bridge")) return NetworkInterfaceKind::bridge;
  // Comes before the type test, so a modem counts as cellular whatever its type number is.
  if (auto uevent = readFile(dir / "uevent"); uevent && hasLine(*uevent, "DEVTYPE=wwan")) {
    return NetworkInterfaceKind::cellular;
  }
  if (type && *type != arphrdEther) return NetworkInterfaceKind::other;
  // Needs a readable type: with a device entry but no type, the name rule decides.
  if (type && present(dir / "device")) return NetworkInterfaceKind::wired;
  return kindFromName(name);
}

}  // namespace tarnwick
