# What `cmake --install` puts where, and the Debian package made from it with `cpack -G DEB`.
include(GNUInstallDirs)

install(TARGETS telvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/${TELVANE_APP_ID}.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/data/${TELVANE_APP_ID}.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
install(FILES ${PROJECT_SOURCE_DIR}/data/${TELVANE_APP_ID}.metainfo.xml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
# The desktop entry is D-Bus activatable: the session bus starts Telvane by its application id.
# The service names the executable by its full path, known only once the prefix is (the package
# installs under /usr), so it is written at install time.
install(CODE "set(TELVANE_APP_ID ${TELVANE_APP_ID})
  set(TELVANE_DATADIR ${CMAKE_INSTALL_DATADIR})
  set(TELVANE_BINDIR ${CMAKE_INSTALL_BINDIR})
  include(${PROJECT_SOURCE_DIR}/cmake/DbusService.cmake)")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME telvane)
set(CPACK_PACKAGE_VENDOR "The Telvane developers")
set(CPACK_PACKAGE_CONTACT "The Telvane developers <dev@telvane.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Play movies from this computer on an Apple TV")
set(CPACK_PACKAGE_DESCRIPTION "Telvane prepares a movie file with ffmpeg so that the Apple TV's own player\n\
can play it (repacking where it can, re-encoding only what it must), brings\n\
the subtitle files beside it along, and hands it to an Apple TV over AirPlay.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries come from dpkg-shlibdeps; ffmpeg and ffprobe are run as programs.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg")
include(CPack)
