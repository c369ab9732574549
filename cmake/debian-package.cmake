# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package (make deb): the three programs, the window's desktop entry
# and icon, the README and the copyright file (the licences of what the
# programs carry). Its version is the project's, as --version shows it.
install(TARGETS kr29 kr29-sim RUNTIME DESTINATION bin)
if(TARGET kr29-updater)
  install(TARGETS kr29-updater RUNTIME DESTINATION bin)
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/linux/kr29-updater.desktop DESTINATION share/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/src/app/artwork/icon.svg
          DESTINATION share/icons/hicolor/scalable/apps RENAME kr29-updater.svg)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/packaging/linux/copyright
        DESTINATION share/doc/kr29-updater)
# The guides the README links to, with their pictures.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION share/doc/kr29-updater/docs
        FILES_MATCHING PATTERN "*.md" PATTERN "*.png")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kr29-updater)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Tools for the KR29 GPS track logger")
set(CPACK_PACKAGE_DESCRIPTION
    "Firmware update, log download, track conversion and service functions for the KR29 GPS track logger: the window kr29-updater, the command line kr29 and the emulator kr29-sim.")
set(CPACK_PACKAGE_CONTACT "KR29 Updater developers <kr29-updater@localhost>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_STRIP_FILES ON)
# The libraries the programs link come from dpkg-shlibdeps; what they only run
# or load at run time is named here: GPSBabel for GPX and KML, Qt's platform
# plugins for the window.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gpsbabel, qt6-qpa-plugins")
include(CPack)
