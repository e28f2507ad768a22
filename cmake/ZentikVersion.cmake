# The program's version as a build setting. Builds for users keep the default; a test builds
# other releases of the program with other versions (zentik_add_program(... VERSION ...)).
#
# zentik_version_numbers(<version> <out_var>): the three numbers of a semantic version, as the
# list "<major>;<minor>;<patch>", for the numeric version fields of Windows resources (16 bits
# each there). Anything that is not a semantic version stops the configuration.
function(zentik_version_numbers version out_var)
  set(number "(0|[1-9][0-9]*)")
  set(identifiers "[0-9A-Za-z-]+(\\.[0-9A-Za-z-]+)*")
  if(NOT version MATCHES "^${number}\\.${number}\\.${number}(-${identifiers})?(\\+${identifiers})?$")
    message(FATAL_ERROR
      "\"${version}\" is not a semantic version (such as 0.1.1, 1.2.0-beta.1 or 1.2.0+build5)")
  endif()
  set(numbers "${CMAKE_MATCH_1};${CMAKE_MATCH_2};${CMAKE_MATCH_3}")
  foreach(n IN LISTS numbers)
    if(n GREATER 65535)
      message(FATAL_ERROR
        "version ${version}: Windows version resources hold numbers up to 65535 only")
    endif()
  endforeach()
  set(${out_var} "${numbers}" PARENT_SCOPE)
endfunction()

set(ZENTIK_VERSION "0.1.1" CACHE STRING
    "The program's version (semantic versioning): compiled in, in the version resource and the setup program's name")
zentik_version_numbers("${ZENTIK_VERSION}" ZENTIK_VERSION_NUMBERS)
