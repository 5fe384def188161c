# The screen streamer, its factory and the encoder capacity probe.
tarnwick_library(HostStreaming
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/CaptureDisplayLookup.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EncoderCapacityProbe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EncoderCapacityProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenStreamer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamerFactory.cpp
  PUBLIC_LIBS HostCore PlatformCapture PlatformSettings PlatformDisplay
  PRIVATE_LIBS PlatformProcess)

tarnwick_test(HostStreamingTests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/EncoderCapacityProbeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EncoderCapacityProcessTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ScreenStreamerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamerFactoryTests.cpp
  LIBS HostStreaming PlatformCaptureFake PlatformVideoFake PlatformSettingsFake PlatformDisplayFake PlatformCryptoLinux
    TestSupport)

tarnwick_test(HostStreamingX11Tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ScreenStreamerX11Tests.cpp
  LIBS HostStreaming PlatformCaptureLinux PlatformVideoTestSupport PlatformSettingsFake PlatformCryptoLinux TestSupport
  LABELS x11)
