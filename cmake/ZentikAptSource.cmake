# The maker's APT repository in the Debian package: its deb822 source and the key it names.
#
# Included by the configuration for zentik_apt_keyring_name(); run by cpack as an install script
# (cmake/ZentikPackageConfig.cmake), where it writes both into the package's staging folder.

# The keyring's file name for `key`: apt reads a binary key from .gpg and an armored one from
# .asc only. Empty, with `error_var` saying why, for anything that is not a public key.
function(zentik_apt_keyring_name key out_var error_var)
  set(${out_var} "" PARENT_SCOPE)
  if(NOT EXISTS "${key}" OR IS_DIRECTORY "${key}")
    set(${error_var} "${key} is not a file" PARENT_SCOPE)
    return()
  endif()
  file(READ "${key}" head LIMIT 36)
  file(READ "${key}" first HEX LIMIT 1)
  if(head MATCHES "^-----BEGIN PGP PUBLIC KEY BLOCK-----")
    set(${out_var} zentik-desktop-archive-keyring.asc PARENT_SCOPE)
  elseif(first MATCHES "^(98|99|9a|c6)$")
    # An OpenPGP public-key packet, in the old format (0x98-0x9a, by its length's size) or the new.
    set(${out_var} zentik-desktop-archive-keyring.gpg PARENT_SCOPE)
  else()
    set(${error_var} "${key} is not an OpenPGP public key (gpg --export KEY, armored or not)"
        PARENT_SCOPE)
  endif()
endfunction()

if(NOT CPACK_TEMPORARY_INSTALL_DIRECTORY)
  return()
endif()
zentik_apt_keyring_name("${CPACK_ZENTIK_APT_KEY}" ZENTIK_APT_KEYRING error)
if(NOT ZENTIK_APT_KEYRING)
  message(FATAL_ERROR "CPACK_ZENTIK_APT_KEY: ${error}")
endif()
set(ZENTIK_APT_REPOSITORY_URL "${CPACK_ZENTIK_APT_REPOSITORY_URL}")
set(staging "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
configure_file("${CPACK_ZENTIK_SOURCE_DIR}/resources/linux/apt/zentik-desktop.sources.in"
               "${staging}/etc/apt/sources.list.d/zentik-desktop.sources" @ONLY)
# Copied, not installed: cpack runs this with DESTDIR set, which file(INSTALL) would add again.
set(keyring "${staging}/usr/share/keyrings/${ZENTIK_APT_KEYRING}")
file(MAKE_DIRECTORY "${staging}/usr/share/keyrings")
file(COPY_FILE "${CPACK_ZENTIK_APT_KEY}" "${keyring}")
# Lintian's rule against sources is for Debian's own packages (resources/linux/apt/lintian-overrides).
set(overrides "${staging}/usr/share/lintian/overrides/zentik-desktop")
file(MAKE_DIRECTORY "${staging}/usr/share/lintian/overrides")
file(COPY_FILE "${CPACK_ZENTIK_SOURCE_DIR}/resources/linux/apt/lintian-overrides" "${overrides}")
file(CHMOD "${keyring}" "${overrides}" "${staging}/etc/apt/sources.list.d/zentik-desktop.sources"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
