# Install rules and Debian packages, for the Linux build (the only one that includes this file):
# both programs with their manual pages, and the launcher's desktop entry and icon.
# `cpack -G DEB` makes one package per program (components `launcher` and `tool`) with its
# library dependencies found by dpkg-shlibdeps.

include(GNUInstallDirs)

install(TARGETS merovel-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT launcher)
install(FILES ${PROJECT_SOURCE_DIR}/res/man/merovel-launcher.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT launcher)
install(FILES ${PROJECT_SOURCE_DIR}/res/merovel-launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT launcher)
# The desktop entry names its icon "merovel-launcher"; the picture is 32 x 32.
install(FILES ${PROJECT_SOURCE_DIR}/res/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME merovel-launcher.png COMPONENT launcher)

install(TARGETS merovel-release RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${PROJECT_SOURCE_DIR}/res/man/merovel-release.1
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tool)

set(CPACK_PACKAGE_NAME merovel)
set(CPACK_PACKAGE_VENDOR "Merovel")
set(CPACK_PACKAGE_CONTACT "Merovel maintainers <maintainers@merovel.net>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Merovel launcher and release tool")
set(CPACK_COMPONENTS_ALL launcher tool)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME merovel-launcher)
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION games)
set(CPACK_COMPONENT_LAUNCHER_DESCRIPTION
    "Merovel launcher: brings the application up to date and starts it\n"
    "Fetches the update manifest, replaces every file whose MD5 digest differs with a verified\n"
    "download, then starts the main program.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME merovel-release)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOL_DESCRIPTION
    "Merovel release tool: publishes releases for the launcher and checks them\n"
    "Writes a release as a static site with content-named files, prunes old files, and\n"
    "verifies what a server delivers.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
