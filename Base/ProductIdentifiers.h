#pragma once
// Reverse-DNS identifiers shared by the host, the audio plug-in and the
// camera extension. Every system identifier is built from the one prefix:
// the host application is prefix + ".host", the audio plug-in's bundle
// prefix + ".host.audio", the camera extension prefix + ".host.camera",
// the audio device UIDs prefix + ".audio.<device>".

#include <string_view>

namespace tarnwick::ProductIdentifiers {

inline constexpr std::string_view prefix = "org.tarnwick";
inline constexpr std::string_view hostApplication = "org.tarnwick.host";
inline constexpr std::string_view audioPlugIn = "org.tarnwick.host.audio";
inline constexpr std::string_view cameraExtension = "org.tarnwick.host.camera";

}  // namespace tarnwick::ProductIdentifiers
