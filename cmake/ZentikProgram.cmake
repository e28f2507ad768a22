# zentik_add_program(<target> [OUTPUT_DIR <dir>] [VERSION <version>] [SOURCES <sources>...]
#                    [DEFINITIONS <defs>...])
#
# The program `zentik`, into OUTPUT_DIR (default: the current binary folder). SOURCES join the
# program's own code, compiled with DEFINITIONS: a test's or benchmark's deployment values, say.
# VERSION (default ZENTIK_VERSION) is the version it is built as, compiled in and, on Windows, in
# its version resource: a test builds an older and a newer release of the program so.
#
# On Linux the program is two files: the entry `zentik`, linked with no more than the
# single-instance unit, and the module `zentik-program.so` beside it with everything else (the
# window shell, the engine, the bridge), which the entry loads only in a first copy. A second
# copy so ends without ever loading the display and engine libraries. With ZENTIK_SPLIT_PROGRAM
# off (the sanitizer build) it is one executable. On Windows it is one GUI-subsystem executable
# with the program's resources, and the web view SDK's `WebView2Loader.dll` beside it.
function(zentik_add_program target)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR;VERSION" "SOURCES;DEFINITIONS" ${ARGN})
  if(NOT ARG_OUTPUT_DIR)
    set(ARG_OUTPUT_DIR "${CMAKE_CURRENT_BINARY_DIR}")
  endif()
  set(resources zentik_windows_resources)
  if(ARG_VERSION AND NOT ARG_VERSION STREQUAL ZENTIK_VERSION)
    # The program's own definition of its version, found before the library's (which then stays
    # in its archive: bridge/context_version.cpp).
    list(APPEND ARG_SOURCES "${PROJECT_SOURCE_DIR}/bridge/context_version.cpp")
    list(APPEND ARG_DEFINITIONS "ZENTIK_PROGRAM_VERSION=\"${ARG_VERSION}\"")
    if(ZENTIK_PLATFORM STREQUAL "win32")
      set(resources ${target}_resources)
      zentik_add_windows_resources(${resources} "${ARG_VERSION}")
    endif()
  endif()

  if(ZENTIK_PLATFORM STREQUAL "linux" AND ZENTIK_SPLIT_PROGRAM)
    add_library(${target}_module MODULE "${PROJECT_SOURCE_DIR}/src/program_module.cpp" ${ARG_SOURCES})
    zentik_target(${target}_module)
    target_link_libraries(${target}_module PRIVATE zentik_app)
    target_compile_definitions(${target}_module PRIVATE ${ARG_DEFINITIONS})
    set_target_properties(${target}_module PROPERTIES
      PREFIX "" OUTPUT_NAME zentik-program
      LIBRARY_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}"
      CXX_VISIBILITY_PRESET hidden)
    # Only its entry is the module's to offer; the libraries inside keep their symbols to it.
    target_link_options(${target}_module PRIVATE -Wl,--exclude-libs,ALL)

    add_executable(${target} "${PROJECT_SOURCE_DIR}/src/launcher_linux.cpp")
    zentik_target(${target})
    target_link_libraries(${target} PRIVATE zentik_desktop ${CMAKE_DL_LIBS})
    # The desktop library's shell side brings GTK onto the link line; the entry uses none of it.
    target_link_options(${target} PRIVATE -Wl,--as-needed)
    add_dependencies(${target} ${target}_module)
  else()
    add_executable(${target} WIN32 "${PROJECT_SOURCE_DIR}/src/main.cpp" ${ARG_SOURCES})
    zentik_target(${target})
    target_link_libraries(${target} PRIVATE zentik_app)
    target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
    if(ZENTIK_PLATFORM STREQUAL "win32")
      # The icon group 32512 that the default window icon is read from, the version block and
      # the manifest.
      target_link_libraries(${target} PRIVATE ${resources})
      # The web view SDK's loader, which the program loads from its own folder.
      add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different "${ZENTIK_WEBVIEW2_LOADER_DLL}"
                "$<TARGET_FILE_DIR:${target}>/WebView2Loader.dll")
    endif()
  endif()
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME zentik RUNTIME_OUTPUT_DIRECTORY "${ARG_OUTPUT_DIR}")
endfunction()
