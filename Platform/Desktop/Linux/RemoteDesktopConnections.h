#pragma once
// Whether someone is connected to a remote-desktop server on this machine:
// an established TCP connection whose local port is a VNC port (5900-5999)
// or the RDP port (3389). For the real `/proc` the kernel's socket
// diagnostics (netlink) are asked; otherwise, and where netlink fails, the
// socket tables `<proc>/net/tcp` and `<proc>/net/tcp6` are read. This is
// what "a Screen Sharing user is connected" means on Linux.

#include <filesystem>

namespace tarnwick {

bool remoteDesktopUserConnected(const std::filesystem::path& proc = "/proc");

// The assertion a Screen Sharing user's presence is reported as.
inline constexpr const char* screenSharingProcessName = "screensharingd";
inline constexpr const char* screenSharingAssertionName = "Remote user is connected";

}  // namespace tarnwick
