# Cross build for 64-bit Windows with Debian's mingw-w64 (posix thread
# model, so std::thread and std::mutex work). Programs run under wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BREVLON_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${BREVLON_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${BREVLON_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${BREVLON_MINGW_PREFIX}-windres)

# Libraries and headers come from the mingw sysroot and the prefix of the
# dependencies built for Windows (scripts/windows_deps.sh); programs from
# the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${BREVLON_MINGW_PREFIX} ${BREVLON_WINDOWS_DEPS})
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES BREVLON_WINDOWS_DEPS)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's runtime (libgcc, libstdc++, winpthreads) is linked in, so
# the DLL and the programs depend only on system DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Debian's wine64 runs the test programs (see the top-level CMakeLists.txt).
find_program(BREVLON_WINE wine64 PATHS /usr/lib/wine /usr/bin NO_DEFAULT_PATH)
