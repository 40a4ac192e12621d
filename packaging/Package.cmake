# The Debian package "tessaly-client": the program and its manual page, its icons in the hicolor
# theme, its desktop entry, and its copyright file and changelog. `make package` (or `cpack -G DEB`
# in the build directory) writes it into the build directory.

set(TESSALY_ICON_NAME tessalyclient)
# The icons are rendered from their drawing by the build (target "pictures").
foreach(size 32 128)
  install(FILES ${TESSALY_ICON_${size}}
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${TESSALY_ICON_NAME}.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tessalyclient.desktop DESTINATION share/applications)

# Debian ships manual pages and changelogs compressed; gzip -n keeps the name and time out of
# the header, so that the same sources give the same files.
set(packaging_out ${PROJECT_BINARY_DIR}/packaging)
foreach(name tessalyclient.1 changelog)
  add_custom_command(OUTPUT ${packaging_out}/${name}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_CURRENT_LIST_DIR}/${name} ${packaging_out}/${name}
                     COMMAND gzip -9nf ${packaging_out}/${name}
                     DEPENDS ${CMAKE_CURRENT_LIST_DIR}/${name}
                     VERBATIM)
endforeach()
add_custom_target(package_files ALL DEPENDS ${packaging_out}/tessalyclient.1.gz ${packaging_out}/changelog.gz)
install(FILES ${packaging_out}/tessalyclient.1.gz DESTINATION share/man/man1)
install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright ${packaging_out}/changelog.gz
        DESTINATION share/doc/tessaly-client)

set(TESSALY_PACKAGE_MAINTAINER "Tessaly Client Maintainers <packages@tessaly.cloud>"
    CACHE STRING "Maintainer field of the Debian package")
# Build directories configured before keep the former default, an address at localhost.
if(TESSALY_PACKAGE_MAINTAINER STREQUAL "Tessaly Client maintainers <tessaly-client@localhost>")
  set_property(CACHE TESSALY_PACKAGE_MAINTAINER PROPERTY VALUE "Tessaly Client Maintainers <packages@tessaly.cloud>")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Puts this computer on an organisation's enterprise Wi-Fi")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tessaly Client takes an enrollment link from the administrator, creates a\n"
    "key and a certificate request, receives a signed certificate and the Wi-Fi\n"
    "settings from the enrollment service, and creates an 802.1X EAP-TLS\n"
    "connection in NetworkManager behind one polkit prompt.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tessaly-client)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSALY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from dpkg-shlibdeps; the programs the client runs, by name, except those of the
# Essential packages (bash, coreutils, debianutils), which every system has and none lists.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The program loads libcurl at its first request instead of linking it, so dpkg-shlibdeps does
# not see it; 7.85 brought the protocol list by name that the HTTP service sets.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "openssl, network-manager, pkexec, desktop-file-utils, xdg-utils, libcurl4 (>= 7.85.0)")
# The landing page draws its warning sign as a colour emoji, which a minimal desktop may lack.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-color-emoji)
include(CPack)
