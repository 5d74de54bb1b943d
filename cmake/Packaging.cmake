# What `cmake --install` lays out, and the Debian package that CPack makes of
# it (scripts/package). Under CMAKE_INSTALL_PREFIX:
#
#   bin/ostrel-desktop, bin/ostrel-nfc
#   share/applications/ostrel-desktop.desktop        the application menu
#   share/icons/hicolor/NxN/apps/ostrel-desktop.png  the icon, 16, 32, 48 px
#   share/man/man1/ostrel-desktop.1.gz, ostrel-nfc.1.gz
#   share/doc/ostrel-desktop/copyright, changelog.gz
#   lib/systemd/user/ostrel-desktop.service          headless, off by default
#
# and the autostart entry that starts the tray at log-on in
# CMAKE_INSTALL_FULL_SYSCONFDIR/xdg/autostart (/etc/xdg/autostart for the
# prefix /usr). The entry starts nothing while the user unit is enabled, and
# the unit runs only while it is enabled, so the two never run together.
if(NOT TARGET ostrel-desktop OR NOT TARGET ostrel-nfc)
  return()
endif()

set(OSTREL_PACKAGE_MAINTAINER
    "Ostrel Desktop maintainers <maintainers@ostrel.example>"
    CACHE STRING "Maintainer of the Debian package: a name and an address")

set(packaging_dir ${PROJECT_SOURCE_DIR}/packaging/linux)
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)

# The version, commit and build time as the build values have them, so that
# the package, its manual pages and the programs' --version agree.
get_directory_property(package_commit DIRECTORY ${PROJECT_SOURCE_DIR}/src/desktop
                       DEFINITION app_commit)
if(NOT package_commit)
  set(package_commit "unknown")
endif()
set(OSTREL_PACKAGE_COMMIT "${package_commit}")
if(NOT OSTREL_APP_VERSION MATCHES "^[0-9][A-Za-z0-9.+~]*$")
  message(FATAL_ERROR
          "OSTREL_APP_VERSION \"${OSTREL_APP_VERSION}\" is not a Debian "
          "version: a digit, then letters, digits and . + ~")
endif()
# string(TIMESTAMP) takes SOURCE_DATE_EPOCH when it is set.
string(TIMESTAMP OSTREL_MAN_DATE "%Y-%m-%d" UTC)
string(TIMESTAMP OSTREL_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)

configure_file(${packaging_dir}/ostrel-desktop.service.in
               ${packaging_out}/ostrel-desktop.service @ONLY)
configure_file(${packaging_dir}/changelog.in ${packaging_out}/changelog @ONLY)

# Manual pages and the changelog are installed compressed, as Debian has
# them: gzip -9, without a name or time stamp, so the bytes depend only on
# the text.
find_program(OSTREL_GZIP gzip REQUIRED)
set(compressed)
foreach(page ostrel-desktop.1 ostrel-nfc.1)
  configure_file(${packaging_dir}/${page}.in ${packaging_out}/${page} @ONLY)
endforeach()
foreach(file ostrel-desktop.1 ostrel-nfc.1 changelog)
  add_custom_command(
    OUTPUT ${packaging_out}/${file}.gz
    COMMAND ${OSTREL_GZIP} -9 -n -c ${packaging_out}/${file} >
            ${packaging_out}/${file}.gz
    DEPENDS ${packaging_out}/${file}
    COMMENT "Compressing ${file}"
    VERBATIM)
  list(APPEND compressed ${packaging_out}/${file}.gz)
endforeach()
add_custom_target(ostrel_packaging_files ALL DEPENDS ${compressed})

install(TARGETS ostrel-desktop ostrel-nfc
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${packaging_dir}/ostrel-desktop.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48)
  install(FILES ${PROJECT_SOURCE_DIR}/src/desktop/qt/icons/tray-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME ostrel-desktop.png)
endforeach()
install(FILES ${packaging_out}/ostrel-desktop.1.gz ${packaging_out}/ostrel-nfc.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${packaging_dir}/copyright ${packaging_out}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/ostrel-desktop)
# systemd looks for user units in lib/systemd/user under /usr and
# /usr/local, never in the multiarch library folder.
install(FILES ${packaging_out}/ostrel-desktop.service
        DESTINATION lib/systemd/user)
set(autostart_dir ${CMAKE_INSTALL_FULL_SYSCONFDIR}/xdg/autostart)
install(FILES ${packaging_dir}/ostrel-desktop-autostart.desktop
        DESTINATION ${autostart_dir}
        RENAME ostrel-desktop.desktop)

# The Debian package: ostrel-desktop_VERSION_ARCH.deb.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME ostrel-desktop)
set(CPACK_PACKAGE_VERSION ${OSTREL_APP_VERSION})
set(CPACK_PACKAGE_VENDOR "Ostrel Desktop developers")
set(CPACK_PACKAGE_CONTACT "${OSTREL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "NFC tag service for PC/SC readers with a web console")
# The summary above is the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Ostrel Desktop watches contactless PC/SC readers (ACS ACR122U, ACR1252U,
ACR1255U-J1), identifies the NXP Type 2 tags laid on them (MIFARE
Ultralight family, NTAG203, NTAG21x) and reads and writes them: NDEF
messages, passwords, permanent locks, raw commands and memory dumps.

A browser console drives it through a local HTTP API with a WebSocket
event stream; work on tags runs as jobs queued per reader. It starts with
a tray icon at log-on, or headless as a systemd user service.
ostrel-nfc does the same work from the command line.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The readers are reached through the PC/SC daemon; the package leaves it,
# and every other system service, as it is.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS pcscd)
set(CPACK_STRIP_FILES ON)
# The package's files belong to root, with the usual modes, whatever the
# build folder's umask.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
    WORLD_READ WORLD_EXECUTE)
# The autostart entry lies under /etc: it is a configuration file that an
# upgrade keeps when the administrator has changed it.
file(WRITE ${packaging_out}/conffiles
     "${autostart_dir}/ostrel-desktop.desktop\n")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${packaging_out}/conffiles)
# Files outside the prefix (/etc) are installed through DESTDIR.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR})
include(CPack)
