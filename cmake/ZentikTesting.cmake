# zentik_add_test_suite(<name> LABELS <label>... SOURCES <file>... LIBS <lib>...)
# One GoogleTest executable per suite; every test in it carries the suite's labels.
function(zentik_add_test_suite name)
  cmake_parse_arguments(ARG "" "" "LABELS;SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  zentik_target(${name})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    ZENTIK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZENTIK_SHARED_TESTDATA="${PROJECT_SOURCE_DIR}/../shared/testdata"
    ZENTIK_BINARY_DIR="${PROJECT_BINARY_DIR}")
  gtest_discover_tests(${name} TEST_LIST ${name}_TESTS DISCOVERY_TIMEOUT 60)
  # Discovery passes properties through a command line that flattens lists, so the labels are
  # set by a file ctest reads after the discovered tests.
  set(labels_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
  file(WRITE "${labels_file}"
       "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${ARG_LABELS}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${labels_file}")
endfunction()
