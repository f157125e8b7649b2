# Installs the exporter's systemd unit and its targets file, with paths of the install's own
# prefix (run by `cmake --install` and by CPack, so CMAKE_INSTALL_PREFIX is the prefix of this
# install): the unit into lib/systemd/system, the targets file into /etc/korvelin for the prefix
# /usr (as the Debian package has it) and into PREFIX/etc/korvelin otherwise. An existing targets
# file is the administrator's and is kept.
set(source "@CMAKE_CURRENT_SOURCE_DIR@")
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(KORVELIN_ETC_DIR /etc/korvelin)
else()
  set(KORVELIN_ETC_DIR "${CMAKE_INSTALL_PREFIX}/etc/korvelin")
endif()
set(KORVELIN_BIN_DIR "${CMAKE_INSTALL_PREFIX}/@CMAKE_INSTALL_BINDIR@")
# file(INSTALL) puts DESTDIR in front of these itself.
set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
# A staging folder of this install's own: installs may run at once from one build (the install
# tests, CPack), and one shared staged file would be rewritten under another install's feet.
string(RANDOM LENGTH 12 tag)
set(staging "@CMAKE_CURRENT_BINARY_DIR@/exporter-unit-${tag}")
configure_file("${source}/korvelin-exporter.service.in" "${staging}/korvelin-exporter.service"
               @ONLY)
file(INSTALL "${staging}/korvelin-exporter.service" DESTINATION "${unit_dir}"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(REMOVE_RECURSE "${staging}")
if(EXISTS "$ENV{DESTDIR}${KORVELIN_ETC_DIR}/targets")
  message(STATUS "Keeping: $ENV{DESTDIR}${KORVELIN_ETC_DIR}/targets")
else()
  file(INSTALL "${source}/targets" DESTINATION "${KORVELIN_ETC_DIR}"
       PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
endif()
