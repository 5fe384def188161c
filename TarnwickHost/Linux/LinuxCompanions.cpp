#include "TarnwickHost/Linux/LinuxCompanions.h"

#include "Base/ProductIdentifiers.h"
#include "TarnwickHost/Bridging/AudioDriver.h"
#include "TarnwickHost/Bridging/AudioRouting.h"
#include "TarnwickHost/Bridging/VirtualCamera.h"
#include "TarnwickHost/Companions.h"

namespace tarnwick {

std::vector<SupervisedExtensionRequests::Extension> companionPrograms(const std::filesystem::path& executable,
                                                                      const std::filesystem::path& dataFolder,
                                                                      AudioDevices& devices, CameraSystem& cameras) {
  const auto plugIn = installedAudioPlugIn(dataFolder);
  const Companions companions = Companions::of(executable);
  return {
      {std::string(ProductIdentifiers::cameraExtension),
       "tarnwick-camera",
       {companions.cameraExtension.string(), "--host-executable=" + executable.string()},
       [&cameras] {
         for (auto device : cameras.devices())
           if (cameras.deviceUID(device) == VirtualCamera::cameraDeviceID) return true;
         return false;
       }},
      {std::string(AudioDriver::plugInHostIdentifier),
       "tarnwick-audio-server",
       {companions.audioServer.string(), "--plugin", (plugIn / "TarnwickAudio.so").string(), "--storage",
        (dataFolder / "tarnwick" / "TarnwickAudio.storage").string()},
       [&devices] {
         return AudioRouting::device(devices, AudioRouting::speakersUID) &&
                AudioRouting::device(devices, AudioRouting::microphoneUID);
       }},
  };
}

}  // namespace tarnwick
