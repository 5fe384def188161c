#pragma once
// Properties of the camera runtime's objects. A client asks for a set of
// properties; the object's source answers with values for those it knows,
// and leaves the others without a value. Provider, device and stream
// properties share one record because each object fills only its own fields.

#include <cstdint>
#include <optional>
#include <string>

#include "Base/MediaTime.h"
#include "Base/OptionSet.h"

namespace tarnwick {

struct CameraPropertySet : OptionSet<CameraPropertySet, std::uint32_t> {
  using OptionSet::OptionSet;
  static const CameraPropertySet providerManufacturer;
  static const CameraPropertySet deviceTransportType;
  static const CameraPropertySet deviceModel;
  static const CameraPropertySet streamActiveFormatIndex;
  static const CameraPropertySet streamFrameDuration;
  static const CameraPropertySet streamSinkBufferQueueSize;
  static const CameraPropertySet streamSinkBuffersRequiredForStartup;
  static const CameraPropertySet streamSinkBufferUnderrunCount;
  static const CameraPropertySet streamSinkEndOfData;
};
inline constexpr CameraPropertySet CameraPropertySet::providerManufacturer{1u << 0};
inline constexpr CameraPropertySet CameraPropertySet::deviceTransportType{1u << 1};
inline constexpr CameraPropertySet CameraPropertySet::deviceModel{1u << 2};
inline constexpr CameraPropertySet CameraPropertySet::streamActiveFormatIndex{1u << 3};
inline constexpr CameraPropertySet CameraPropertySet::streamFrameDuration{1u << 4};
inline constexpr CameraPropertySet CameraPropertySet::streamSinkBufferQueueSize{1u << 5};
inline constexpr CameraPropertySet CameraPropertySet::streamSinkBuffersRequiredForStartup{1u << 6};
inline constexpr CameraPropertySet CameraPropertySet::streamSinkBufferUnderrunCount{1u << 7};
inline constexpr CameraPropertySet CameraPropertySet::streamSinkEndOfData{1u << 8};

// The transport type of a virtual device ('virt').
inline constexpr std::uint32_t cameraTransportTypeVirtual = 0x76697274;

struct CameraProperties {
  std::optional<std::string> manufacturer{};
  std::optional<std::uint32_t> transportType{};
  std::optional<std::string> model{};
  std::optional<std::uint32_t> activeFormatIndex{};
  std::optional<MediaTime> frameDuration{};
  std::optional<std::uint32_t> sinkBufferQueueSize{};
  std::optional<std::uint32_t> sinkBuffersRequiredForStartup{};
  std::optional<std::uint32_t> sinkBufferUnderrunCount{};
  std::optional<bool> sinkEndOfData{};

  // The properties that hold a value.
  CameraPropertySet present() const;
  friend bool operator==(const CameraProperties&, const CameraProperties&) = default;
};

inline CameraPropertySet CameraProperties::present() const {
  CameraPropertySet set;
  if (manufacturer) set.insert(CameraPropertySet::providerManufacturer);
  if (transportType) set.insert(CameraPropertySet::deviceTransportType);
  if (model) set.insert(CameraPropertySet::deviceModel);
  if (activeFormatIndex) set.insert(CameraPropertySet::streamActiveFormatIndex);
  if (frameDuration) set.insert(CameraPropertySet::streamFrameDuration);
  if (sinkBufferQueueSize) set.insert(CameraPropertySet::streamSinkBufferQueueSize);
  if (sinkBuffersRequiredForStartup) set.insert(CameraPropertySet::streamSinkBuffersRequiredForStartup);
  if (sinkBufferUnderrunCount) set.insert(CameraPropertySet::streamSinkBufferUnderrunCount);
  if (sinkEndOfData) set.insert(CameraPropertySet::streamSinkEndOfData);
  return set;
}

}  // namespace tarnwick
