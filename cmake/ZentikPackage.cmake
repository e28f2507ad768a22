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
#     and, only in the package, when the build names the maker's APT repository key:
#     /etc/apt/sources.list.d/zentik-desktop.sources    the maker's repository (a conffile)
#     /usr/share/keyrings/zentik-desktop-archive-keyring.{gpg,asc}   the key its Signed-By names
#
# The entry's name is the program's window class and application id (shell::AppConfig), so a
# desktop shell shows the window under the entry's icon and name. The program's own link-scheme
# registration writes a hidden per-user entry named after the identifier; the two do not meet.
set(ZENTIK_PACKAGE_NAME zentik-desktop)

# The maker's APT repository, which the package adds so that the package manager updates the
# program: deployment values like the updater's key. A package for users must carry both; a
# developer's package without the key follows no repository.
set(ZENTIK_APT_REPOSITORY_URL "https://updates.zentik.com/desktop/apt" CACHE STRING
    "Address of the maker's APT repository (zentik-release linux writes it), in the package's source")
set(ZENTIK_APT_KEY "" CACHE FILEPATH
    "The maker's OpenPGP public key that signs the APT repository (a binary or armored key file)")
if(NOT ZENTIK_APT_REPOSITORY_URL MATCHES "^https?://[^/?#]+(/[^?# ]*)?$")
  message(FATAL_ERROR
    "ZENTIK_APT_REPOSITORY_URL must be an http(s) address without a query, such as "
    "https://updates.zentik.com/desktop/apt; got \"${ZENTIK_APT_REPOSITORY_URL}\".")
endif()
if(ZENTIK_APT_KEY STREQUAL "")
  if(ZENTIK_SHIPPING)
    message(FATAL_ERROR
      "ZENTIK_SHIPPING is ON but ZENTIK_APT_KEY is empty. The Debian package for users adds the "
      "maker's APT repository and must carry the public key that signs it: pass "
      "-DZENTIK_APT_KEY=<file> (gpg --export KEY, or its armored form). Only the public key.")
  endif()
else()
  include("${CMAKE_CURRENT_LIST_DIR}/ZentikAptSource.cmake")
  zentik_apt_keyring_name("${ZENTIK_APT_KEY}" keyring error)
  if(NOT keyring)
    message(FATAL_ERROR "ZENTIK_APT_KEY: ${error}")
  endif()
endif()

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
# Read by cpack itself, so that a package can be made for another repository and key with
# cpack -D CPACK_ZENTIK_APT_REPOSITORY_URL=... -D CPACK_ZENTIK_APT_KEY=...
set(CPACK_ZENTIK_APT_REPOSITORY_URL "${ZENTIK_APT_REPOSITORY_URL}")
set(CPACK_ZENTIK_APT_KEY "${ZENTIK_APT_KEY}")
set(CPACK_ZENTIK_SOURCE_DIR "${PROJECT_SOURCE_DIR}")
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/ZentikPackageConfig.cmake")
include(CPack)
