# Install rules (the usual GNUInstallDirs layout) and the Debian package.
#
#   bin/TarnwickHost
#   libexec/tarnwick/tarnwick-audio-server, TarnwickCameraExtension and its
#     information file TarnwickCameraExtension.json, the audio plug-in bundle
#     TarnwickAudio.driver/ (TarnwickAudio.so, TarnwickAudio.info)
#   share/applications/org.tarnwick.host.desktop
#   share/icons/hicolor/{scalable,symbolic}/apps/org.tarnwick.host{,-symbolic}.svg
#   share/metainfo/org.tarnwick.host.metainfo.xml
#
# The host finds its companions through TARNWICK_COMPANIONS_FROM_PROGRAM (set
# in the top-level CMakeLists.txt), the path from the program's folder to the
# companions' folder.

install(TARGETS TarnwickHost RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS tarnwick-audio-server TarnwickCameraExtension RUNTIME DESTINATION ${TARNWICK_COMPANION_DIR})
install(FILES ${CMAKE_BINARY_DIR}/TarnwickCameraExtension/TarnwickCameraExtension.json
  DESTINATION ${TARNWICK_COMPANION_DIR})
install(TARGETS TarnwickAudio LIBRARY DESTINATION ${TARNWICK_COMPANION_DIR}/TarnwickAudio.driver)
install(FILES ${CMAKE_BINARY_DIR}/TarnwickAudio.driver/TarnwickAudio.info
  DESTINATION ${TARNWICK_COMPANION_DIR}/TarnwickAudio.driver)

install(FILES ${PROJECT_SOURCE_DIR}/data/org.tarnwick.host.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/org.tarnwick.host.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/icons/org.tarnwick.host-symbolic.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/symbolic/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/org.tarnwick.host.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The Debian package (cpack -G DEB, or the build's `package` target): what it
# links against comes from dpkg-shlibdeps; the sound and camera servers and
# the keyring are recommended, since the host runs without them.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tarnwick developers")
set(CPACK_PACKAGE_CONTACT "The Tarnwick developers <maintainers@users.noreply.c-seed-52d2d81a.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "share this computer's screen, sound and camera with a paired device")
set(CPACK_PACKAGE_DESCRIPTION "Tarnwick Host turns a paired tablet or phone into a screen, keyboard,\n\
pointer, touch surface, speaker, microphone and camera for this computer\n\
over the local network.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pipewire, wireplumber, pulseaudio-utils, gnome-keyring, systemd")
include(CPack)
