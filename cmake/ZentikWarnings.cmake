# One place for the warning flags every target of ours gets.
add_library(zentik_warnings INTERFACE)
if(MSVC)
  target_compile_options(zentik_warnings INTERFACE /W4)
else()
  target_compile_options(zentik_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wimplicit-fallthrough)
  # GCC 12's -Wrestrict misfires on std::string code at -O2/-O3 (GCC bugs 105329, 105651).
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(zentik_warnings INTERFACE $<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
endif()
if(ZENTIK_WERROR)
  target_compile_options(zentik_warnings INTERFACE $<IF:$<BOOL:${MSVC}>,/WX,-Werror>)
endif()

# zentik_target(<name>): warnings and the repository root as include root.
function(zentik_target name)
  target_link_libraries(${name} PRIVATE zentik_warnings)
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
endfunction()
