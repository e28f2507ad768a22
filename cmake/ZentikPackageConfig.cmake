# Read by cpack before it makes the Debian package: with the maker's APT repository key, the
# package carries the repository's source and key, the source as a conffile, and the scripts that
# take the source away with the package (resources/linux/apt).
if(NOT CPACK_ZENTIK_APT_KEY STREQUAL "")
  set(CPACK_INSTALL_SCRIPTS "${CPACK_ZENTIK_SOURCE_DIR}/cmake/ZentikAptSource.cmake")
  set(apt "${CPACK_ZENTIK_SOURCE_DIR}/resources/linux/apt")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${apt}/conffiles;${apt}/preinst;${apt}/postrm")
endif()
