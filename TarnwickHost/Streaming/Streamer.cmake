# The screen streamer and the encoder capacity probe.
tarnwick_library(HostStreaming
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EncoderCapacityProbe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EncoderCapacityProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenStreamer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamerSeams.cpp
  PUBLIC_LIBS HostCore PlatformCapture PlatformSettings PlatformDisplay
  PRIVATE_LIBS PlatformProcess)

tarnwick_test(HostStreamingTests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EncoderCapacityProbeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EncoderCapacityProcessTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenStreamerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamerSeamsTests.cpp
  LIBS HostStreaming PlatformCaptureFake PlatformVideoFake PlatformSettingsFake PlatformDisplayFake PlatformCryptoLinux
    TestSupport)

tarnwick_test(HostStreamingX11Tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenStreamerX11Tests.cpp
  LIBS HostStreaming PlatformCaptureLinux PlatformVideoTestSupport PlatformSettingsFake PlatformCryptoLinux TestSupport
  LABELS x11)
