# zentik_add_setup_program(<target> PROGRAM <program target> VERSION <version>
#                          OUTPUT_DIR <dir> [COMPRESSOR lzma|zlib] [FILE_WAIT <seconds>] [ALL])
#
# The Windows setup program (resources/windows/setup.nsi, built by NSIS's makensis) that installs
# the program target's zentik.exe, without its debugging information, and WebView2Loader.dll
# where the build has one (ZENTIK_WEBVIEW2_LOADER_DLL): <dir>/Zentik_<version>_x64-setup.exe.
# lzma (the default) makes the smallest file; zlib builds quicker, for the tests' releases.
# Beside the setup program, <dir>/Zentik_<version>_x64-setup.makensis says how it is made, so
# that zentik-release can make it again with Authenticode signatures.
# FILE_WAIT: how long it waits for the old program's file to be let go before it gives up
# (default 30 seconds); the tests' releases wait less, so that a lock that stays costs less time.
find_program(ZENTIK_MAKENSIS makensis)

function(zentik_add_setup_program target)
  cmake_parse_arguments(ARG "ALL" "PROGRAM;VERSION;OUTPUT_DIR;COMPRESSOR;FILE_WAIT" "" ${ARGN})
  if(NOT ZENTIK_MAKENSIS)
    message(FATAL_ERROR
      "makensis is missing: it builds the Windows setup program (Debian package nsis; "
      "tools/install-deps installs it).")
  endif()
  if(NOT ARG_COMPRESSOR)
    set(ARG_COMPRESSOR lzma)
  endif()
  zentik_version_numbers("${ARG_VERSION}" numbers)
  list(JOIN numbers "." numbers)
  set(all "")
  if(ARG_ALL)
    set(all ALL)
  endif()

  set(stage "${CMAKE_CURRENT_BINARY_DIR}/${target}-stage")
  set(output "${ARG_OUTPUT_DIR}/Zentik_${ARG_VERSION}_x64-setup.exe")
  set(script "${PROJECT_SOURCE_DIR}/resources/windows/setup.nsi")
  set(stage_files
    COMMAND "${CMAKE_COMMAND}" -E rm -rf "${stage}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${stage}" "${ARG_OUTPUT_DIR}"
    COMMAND "${CMAKE_STRIP}" --strip-all -o "${stage}/zentik.exe" "$<TARGET_FILE:${ARG_PROGRAM}>")
  set(defines "")
  if(ARG_FILE_WAIT)
    list(APPEND defines "ZENTIK_FILE_WAIT=${ARG_FILE_WAIT}")
  endif()
  set(depends "${ARG_PROGRAM}" "${script}" "${ZENTIK_WINDOWS_ICON}")
  if(ZENTIK_WEBVIEW2_LOADER_DLL)
    list(APPEND stage_files
      COMMAND "${CMAKE_COMMAND}" -E copy "${ZENTIK_WEBVIEW2_LOADER_DLL}" "${stage}/WebView2Loader.dll")
    list(APPEND defines "ZENTIK_WITH_LOADER")
    if(EXISTS "${ZENTIK_WEBVIEW2_LOADER_DLL}")
      list(APPEND depends "${ZENTIK_WEBVIEW2_LOADER_DLL}")
    endif()
  endif()

  list(APPEND defines
    "ZENTIK_VERSION=${ARG_VERSION}"
    "ZENTIK_VERSION_NUMBERS=${numbers}.0"
    "ZENTIK_ICON=${ZENTIK_WINDOWS_ICON}"
    "ZENTIK_COMPRESSOR=${ARG_COMPRESSOR}")
  list(TRANSFORM defines PREPEND "-D" OUTPUT_VARIABLE define_options)
  # How this setup program is made, beside it: zentik-release builds it again from the stage with
  # signed programs (tools/zentik-release/setup_rebuild.hpp).
  set(recipe "makensis ${ZENTIK_MAKENSIS}\nscript ${script}\nstage ${stage}\n")
  foreach(define IN LISTS defines)
    string(APPEND recipe "define ${define}\n")
  endforeach()
  file(GENERATE OUTPUT "${ARG_OUTPUT_DIR}/Zentik_${ARG_VERSION}_x64-setup.makensis"
    CONTENT "${recipe}")

  add_custom_command(OUTPUT "${output}"
    ${stage_files}
    COMMAND "${ZENTIK_MAKENSIS}" -V2 -NOCD ${define_options}
            "-DZENTIK_STAGE=${stage}"
            "-DZENTIK_OUTFILE=${output}"
            "${script}"
    DEPENDS ${depends}
    COMMENT "Building the setup program ${output}"
    VERBATIM)
  add_custom_target(${target} ${all} DEPENDS "${output}")
  add_dependencies(${target} zentik_windows_icon)
endfunction()
