# The Linux edition installed like a Linux program, and its Debian package.
#
#   cmake --install build/<preset> --prefix <prefix>
#     <prefix>/bin/zentik                                   the entry
#     <prefix>/lib/zentik-desktop/zentik-program.so         the module with the rest
#     <prefix>/lib/zentik-desktop/web-extensions/...        the page-channel web extension
#     <prefix>/share/applications/zentik-desktop.desktop    the menu entry and link-scheme handler
#     <prefix>/share/icons/hicolor/<n>x<n>/apps/zentik-desktop.png
#     <prefix>/share/doc/zentik-desktop/{copyright,changelog.gz}
#   cpack --config build/<preset>/CPackConfig.cmake   ->   zentik-desktop_<version>_amd64.deb
#
# The entry's name is the program's window class and application id (shell::AppConfig), so a
# desktop shell shows the window under the entry's icon and name. The program's own link-scheme
# registration writes a hidden per-user entry named after the identifier; the two do not meet.
set(ZENTIK_PACKAGE_NAME zentik-desktop)

install(FILES "${PROJECT_SOURCE_DIR}/resources/linux/${ZENTIK_PACKAGE_NAME}.desktop"
        DESTINATION share/applications)
foreach(size 16 24 32 48 64 256)
  install(FILES "${PROJECT_SOURCE_DIR}/resources/icons/${size}x${size}.png"
          DESTINATION "share/icons/hicolor/${size}x${size}/apps"
          RENAME "${ZENTIK_PACKAGE_NAME}.png")
endforeach()

# Debian wants the changelog compressed, reproducibly (no name, no time stamp).
set(changelog_gz "${PROJECT_BINARY_DIR}/package/changelog.gz")
add_custom_command(OUTPUT "${changelog_gz}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/package"
  COMMAND gzip -9n -c "${PROJECT_SOURCE_DIR}/resources/linux/changelog" > "${changelog_gz}"
  DEPENDS "${PROJECT_SOURCE_DIR}/resources/linux/changelog"
  VERBATIM)
add_custom_target(zentik_package_files ALL DEPENDS "${changelog_gz}")
install(FILES "${PROJECT_SOURCE_DIR}/resources/linux/copyright" "${changelog_gz}"
        DESTINATION "share/doc/${ZENTIK_PACKAGE_NAME}")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME "${ZENTIK_PACKAGE_NAME}")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Zentik in a desktop window of its own")
# The synopsis is the summary above; this is the rest of the description.
set(CPACK_PACKAGE_DESCRIPTION
    "The Zentik web application in a frameless window, with sign-in through the\nuser's own browser, a tray icon and start at login.")
set(CPACK_PACKAGE_CONTACT "Zentik Desktop <desktop@zentik.com>")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # zentik-desktop_<version>_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zentik.com/desktop")
# The dependencies are what the shared-library scan finds the program and its module to need.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
# Only what the install rules above and the program's own lay out: no headers, no tests.
set(CPACK_DEB_COMPONENT_INSTALL OFF)
include(CPack)
