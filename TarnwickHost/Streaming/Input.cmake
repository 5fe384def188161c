# Input injection: the key map and the injector that turns the device's
# input into synthetic desktop events through PlatformInput.
tarnwick_library(HostInput
  SOURCES
    KeyMap.cpp
    InputInjector.cpp
  PUBLIC_LIBS HostCore PlatformInput)

tarnwick_test(HostInputTests
  SOURCES
    KeyMapTests.cpp
    InputInjectorTests.cpp
    InputControlTests.cpp
  LIBS HostInput PlatformInputFake)

# The injector over XTEST against a private X server, observed by a client window.
tarnwick_test(HostInputXTests
  SOURCES InputInjectorXTests.cpp
  LIBS HostInput PlatformInputLinux PlatformInputFake PlatformInputLinuxTestSupport TestSupport
  LABELS x11)
