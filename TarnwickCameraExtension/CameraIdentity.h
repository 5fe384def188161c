#pragma once
// The camera's fixed identity, the same for every installation: the host
// application finds the camera by `cameraDeviceID` and never by name. The
// stream identifiers are used only inside the extension.

#include <cstdint>
#include <string>
#include <string_view>

#include "Platform/Camera/CameraStreamFormat.h"

namespace tarnwick {

class BundleInfo;

inline constexpr std::string_view cameraDeviceID = "6F1C5E0A-3B7D-4C2E-9A61-5D8E2B4F7C10";
inline constexpr std::string_view sourceStreamID = "0B9F6C2D-81E4-4E57-A3C6-2F7D9E1B5A84";
inline constexpr std::string_view sinkStreamID = "D4E8A1F3-6C2B-4F90-8B7E-3A5C1D9F2E66";

inline constexpr std::uint32_t cameraWidth = 1280;
inline constexpr std::uint32_t cameraHeight = 720;
inline constexpr MediaTime cameraFrameDuration{1, 30};

// The only format either stream offers: 1280 x 720 BGRA at 30 frames a second.
inline constexpr CameraStreamFormat cameraFormat{PixelFormat::bgra, cameraWidth, cameraHeight, cameraFrameDuration,
                                                 cameraFrameDuration};

// The names shown for the camera and in its placeholder, from the bundle's
// information keys "TarnwickCameraName" and "TarnwickAppName".
struct CameraNames {
  std::string cameraName = "Tarnwick Camera";
  std::string appName = "Tarnwick";

  static CameraNames from(const BundleInfo& info);
};

}  // namespace tarnwick
