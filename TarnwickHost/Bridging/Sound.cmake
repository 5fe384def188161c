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

# The plug-in's devices in a real sound server, with the real plug-in host.
tarnwick_test(HostSoundBridgingPulseTests
  SOURCES SoundBridgingPulseTests.cpp
  LIBS HostSoundBridging PlatformAudioDevicesLinux PlatformExtensionsLinux PlatformTransportFake PlatformSettingsFake
    PlatformNetworkFake PlatformCryptoLinux PlatformDesktopLinux PipeWireTestSupport
  LABELS pulse pipewire
  TIMEOUT 240)
target_compile_definitions(HostSoundBridgingPulseTests PRIVATE
  TARNWICK_AUDIO_SERVER="$<TARGET_FILE:tarnwick-audio-server>"
  TARNWICK_AUDIO_BUNDLE="$<TARGET_FILE_DIR:TarnwickAudio>")
add_dependencies(HostSoundBridgingPulseTests tarnwick-audio-server TarnwickAudio)
# Real-time sound suffers when the machine is busy with other tests.
set_tests_properties(HostSoundBridgingPulseTests PROPERTIES RUN_SERIAL TRUE)
