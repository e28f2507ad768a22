# Cross-compiling for 64-bit Windows with Debian's mingw-w64, tests run under Wine.
# The libraries Debian has no mingw build of come from tools/windows/build-deps, installed into
# ZENTIK_WINDOWS_DEPS_PREFIX (by default build/windows-deps/prefix).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(ZENTIK_MINGW_HOST x86_64-w64-mingw32)
# The -posix compilers: the default -win32 ones have no std::thread or std::mutex.
set(CMAKE_C_COMPILER ${ZENTIK_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZENTIK_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZENTIK_MINGW_HOST}-windres)

set(ZENTIK_WINDOWS_DEPS_PREFIX "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix"
    CACHE PATH "Where tools/windows/build-deps installed the cross-built libraries")
get_filename_component(ZENTIK_WINDOWS_DEPS_PREFIX "${ZENTIK_WINDOWS_DEPS_PREFIX}" ABSOLUTE)
# The compiler checks read this file again in projects of their own, in the same process; without
# the prefix given on the command line they would point pkg-config's environment at the default
# one for the rest of the configure.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZENTIK_WINDOWS_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${ZENTIK_MINGW_HOST} "${ZENTIK_WINDOWS_DEPS_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must see only the cross-built libraries, never the Linux ones.
set(ENV{PKG_CONFIG_LIBDIR} "${ZENTIK_WINDOWS_DEPS_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# Self-contained executables: no libstdc++, libgcc or winpthread DLLs to ship or to find
# under Wine. In C++23 GCC 12's <typeinfo> defines type_info::operator== inline, and the static
# libstdc++ still carries its out-of-line copy (the same code), which mingw's linker reports as
# a duplicate whenever the inline one is emitted (-O0); the linker is told to keep the first.
# The Linux builds still catch real duplicates of our own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -Wl,--allow-multiple-definition")

# GCC 12's std::atomic waits on a target without a futex (this one) can lose a wake-up: the waiter
# checks the value and then blocks on a condition variable that the notifier signals without
# taking its mutex. std::binary_semaphore is built on them, and std::stop_callback's destructor
# waits on one when another thread is running the callback that moment: a thread woken by its
# own stop callback could end up waiting forever, and the program's end with it (seen as a hung
# exit under Wine). Posix semaphores (winpthreads') have no such gap; the choice changes the
# layout of std::counting_semaphore, so it holds for everything built here.
set(CMAKE_CXX_FLAGS_INIT "-D_GLIBCXX_USE_POSIX_SEMAPHORE=1")

# ctest and gtest discovery run the test executables through Wine (tests/wine/run).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../tests/wine/run")
