# The Debian package "tessaly-client": the program, its icons in the hicolor theme and its desktop
# entry. `make package` (or `cpack -G DEB` in the build directory) writes it into the build directory.

set(TESSALY_ICON_NAME tessalyclient)
# The icons are rendered from their drawing by the build (target "pictures").
foreach(size 32 128)
  install(FILES ${TESSALY_ICON_${size}}
          DESTINATION share/icons/hicolor/${size}x${size}/apps
          RENAME ${TESSALY_ICON_NAME}.png)
endforeach()
install(FILES ${CMAKE_CURRENT_LIST_DIR}/tessalyclient.desktop DESTINATION share/applications)

set(TESSALY_PACKAGE_MAINTAINER "Tessaly Client maintainers <tessaly-client@localhost>"
    CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessaly-client)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Puts this computer on an organisation's enterprise Wi-Fi")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "Tessaly Client takes an enrollment link from the administrator, creates a key and a certificate\n"
    "request, receives a signed certificate and the Wi-Fi settings from the enrollment service, and\n"
    "creates an 802.1X EAP-TLS connection in NetworkManager behind one polkit prompt.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_NAME tessaly-client)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TESSALY_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Libraries from dpkg-shlibdeps; the programs the client runs, by name.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "bash, debianutils, coreutils, openssl, network-manager, pkexec | policykit-1, desktop-file-utils, xdg-utils")
include(CPack)
