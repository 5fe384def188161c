find_library(BRIDGING_YUV_LIBRARY yuv REQUIRED)
find_path(BRIDGING_YUV_INCLUDE_DIR libyuv.h REQUIRED)

# The camera bridge: the extension's installation state, the device's camera
# decoded and letterboxed into the extension's sink stream.
tarnwick_library(HostCameraBridging
  SOURCES
    CameraExtension.cpp
    CameraFeed.cpp
    VirtualCamera.cpp
  PUBLIC_LIBS Base RemoteCore HostClient PlatformCamera PlatformExtensions
  PRIVATE_LIBS ${BRIDGING_YUV_LIBRARY})
target_include_directories(HostCameraBridging SYSTEM PRIVATE ${BRIDGING_YUV_INCLUDE_DIR})

tarnwick_test(HostCameraBridgingTests
  SOURCES
    CameraExtensionTests.cpp
    CameraFeedTests.cpp
  LIBS HostCameraBridging PlatformExtensionsFake HostClientTesting PlatformVideoDecodeLinux PlatformTransportFake
    PlatformSettingsFake PlatformNetworkFake PlatformCryptoLinux)

# The device's camera reaching the real extension program over its socket.
tarnwick_test(HostCameraBridgingEndToEndTests
  SOURCES CameraBridgingEndToEndTests.cpp
  LIBS HostCameraBridging PlatformExtensionsLinux PlatformCameraLinux HostClientTesting PlatformVideoDecodeLinux
    PlatformTransportFake PlatformSettingsFake PlatformNetworkFake PlatformCryptoLinux TestSupport
  LABELS e2e)
target_compile_definitions(HostCameraBridgingEndToEndTests PRIVATE
  TARNWICK_CAMERA_EXTENSION_PATH="$<TARGET_FILE:TarnwickCameraExtension>")
add_dependencies(HostCameraBridgingEndToEndTests TarnwickCameraExtension)
