# Run at install time: the session bus's service file for Telvane, with the executable's full
# path under the prefix being installed to.
set(services "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/${TELVANE_DATADIR}/dbus-1/services")
file(MAKE_DIRECTORY "${services}")
file(WRITE "${services}/${TELVANE_APP_ID}.service"
  "[D-BUS Service]\nName=${TELVANE_APP_ID}\nExec=${CMAKE_INSTALL_PREFIX}/${TELVANE_BINDIR}/telvane --gapplication-service\n")
message(STATUS "Installing: ${services}/${TELVANE_APP_ID}.service")
