# The sound bridge: the audio plug-in's installation, the default-device
# routing and the session's sound and microphone.
tarnwick_library(HostSoundBridging
  SOURCES
    AudioDriver.cpp
    AudioRouting.cpp
    MacAudio.cpp
  PUBLIC_LIBS Base RemoteCore PlatformAudioDevices PlatformExtensions PlatformSettings PlatformCrypto HostControl)

tarnwick_test(HostSoundBridgingTests
  SOURCES
    AudioDriverTests.cpp
    AudioRoutingTests.cpp
    MacAudioTests.cpp
  LIBS HostSoundBridging PlatformAudioDevicesFake PlatformExtensionsFake PlatformTransportFake PlatformSettingsFake
    PlatformNetworkFake PlatformCryptoLinux PlatformDesktopLinux TestSupport)

# The plug-in's devices in a real sound server, with the real plug-in host.
