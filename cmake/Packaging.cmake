# Install rules and Debian packages, for the Linux build (the only one that includes this file).
# `cpack -G DEB` makes one package per program (components `launcher` and `tool`) with its
# library dependencies found by dpkg-shlibdeps.
#
# The launcher updates the folder it runs from, so its package never puts it on PATH: it keeps
# it under /usr/lib/merovel, and the `merovel` command (the menu entry's) runs a copy of it in
# the user's own folder. What Debian's policy asks of every package is made here in the build
# tree: manual pages and changelog compressed with gzip -9n, a copyright file for each package.

include(GNUInstallDirs)

set(package_files ${PROJECT_BINARY_DIR}/package-files)
configure_file(${PROJECT_SOURCE_DIR}/res/linux/merovel ${package_files}/merovel @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/res/linux/changelog ${package_files}/changelog @ONLY)
# -n: no name or time in the header, so the same input always gives the same bytes.
set(compressed)
foreach(source res/man/merovel.1 res/man/merovel-launcher.1 res/man/merovel-release.1
               ${package_files}/changelog)
  get_filename_component(name ${source} NAME)
  get_filename_component(input ${source} ABSOLUTE BASE_DIR ${PROJECT_SOURCE_DIR})
  add_custom_command(OUTPUT ${package_files}/${name}.gz
                     COMMAND gzip -9n -c ${input} > ${package_files}/${name}.gz
                     DEPENDS ${input})
  list(APPEND compressed ${package_files}/${name}.gz)
endforeach()
add_custom_target(merovel_package_files ALL DEPENDS ${compressed})

set(man1 ${CMAKE_INSTALL_MANDIR}/man1)
install(TARGETS merovel-launcher RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/merovel
        COMPONENT launcher)
install(PROGRAMS ${package_files}/merovel DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT launcher)
install(FILES ${package_files}/merovel.1.gz ${package_files}/merovel-launcher.1.gz
        DESTINATION ${man1} COMPONENT launcher)
install(FILES ${PROJECT_SOURCE_DIR}/res/merovel-launcher.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT launcher)
# The desktop entry names its icon "merovel-launcher": the launcher's own 32-pixel picture and
# the same drawing at the larger sizes menus and docks ask for.
install(FILES ${PROJECT_SOURCE_DIR}/res/icon.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/32x32/apps
        RENAME merovel-launcher.png COMPONENT launcher)
foreach(size 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/res/icons/${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME merovel-launcher.png COMPONENT launcher)
endforeach()

install(TARGETS merovel-release RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
install(FILES ${package_files}/merovel-release.1.gz DESTINATION ${man1} COMPONENT tool)

foreach(component_package launcher:merovel-launcher tool:merovel-release)
  string(REPLACE ":" ";" pair ${component_package})
  list(GET pair 0 component)
  list(GET pair 1 package)
  install(FILES ${PROJECT_SOURCE_DIR}/res/linux/copyright ${package_files}/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME merovel)
set(CPACK_PACKAGE_VENDOR "Merovel")
set(CPACK_PACKAGE_CONTACT "Merovel maintainers <maintainers@merovel.net>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_HOMEPAGE_URL "http://www.merovel.net")
set(CPACK_COMPONENTS_ALL launcher tool)
set(CPACK_COMPONENTS_GROUPING IGNORE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
# Packages ship stripped binaries whatever the build type; the umask of the build does not
# decide the folders' modes.
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
# Each description is one string: its first line is the package's summary, the rest the long
# text, in lines of at most 80 columns.
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_NAME merovel-launcher)
# Not "games": that section asks for its programs in /usr/games, off root's PATH.
set(CPACK_DEBIAN_LAUNCHER_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_LAUNCHER_DESCRIPTION
"launcher that keeps the Merovel application up to date
The Merovel launcher shows a splash window, fetches the update manifest from
the update server, replaces every file whose MD5 digest differs with a verified
download, and then starts the application.
.
Each user runs it with the merovel command or the menu entry, from a program
folder of their own under ~/.local/share/merovel.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME merovel-release)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_TOOL_DESCRIPTION
"publisher's tool for Merovel releases
merovel-release writes a release of the Merovel application as a static site
that any web server can serve: content-named files, their manifest and its
signature. It also prunes old files and checks what a server delivers against
what the launcher will do with it.")
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
include(CPack)
