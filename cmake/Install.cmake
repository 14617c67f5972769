# What `cmake --install` puts where, and the Debian package made from it with `cpack -G DEB`.
include(GNUInstallDirs)

install(TARGETS telvane RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# The windows and the commands that play: `telvane` becomes it (src/CMakeLists.txt).
install(TARGETS telvane_desktop RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/telvane)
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
# The linked libraries come from dpkg-shlibdeps. The rest is what no linked library brings in,
# the "At run time" section of scripts/packages-run.txt (which scripts/run installs too): ffmpeg
# and ffprobe are run as programs; the windows load Qt's SVG image plugin and the QML modules
# that the QML imports (QtQuick.Dialogs and its file list only when a dialog opens), and Qt reads
# the metadata of the platform plugins, which libqt6gui6 only recommends. .ci/package checks the
# package against what a window opens and what the QML imports. Its "Recommended at run time"
# section is what the package recommends.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(packages ${PROJECT_SOURCE_DIR}/scripts/packages-run.txt)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${packages})
file(STRINGS ${packages} lines)
# The packages of the section whose heading starts with `heading`: the heading's comment lines
# and the packages below them, up to the next comment.
function(telvane_packages_section heading out)
  set(found)
  set(section "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^# ${heading}")
      set(section heading)
    elseif(line MATCHES "^#")
      if(NOT section STREQUAL "heading")
        set(section "")
      endif()
    elseif(line AND section)
      set(section packages)
      list(APPEND found ${line})
    endif()
  endforeach()
  list(JOIN found ", " joined)
  set(${out} "${joined}" PARENT_SCOPE)
endfunction()
telvane_packages_section("At run time" CPACK_DEBIAN_PACKAGE_DEPENDS)
telvane_packages_section("Recommended at run time" CPACK_DEBIAN_PACKAGE_RECOMMENDS)
if(NOT CPACK_DEBIAN_PACKAGE_DEPENDS MATCHES "(^|, )ffmpeg(,|$)")
  message(FATAL_ERROR "${packages} has no \"# At run time\" section with ffmpeg in it")
endif()
include(CPack)
