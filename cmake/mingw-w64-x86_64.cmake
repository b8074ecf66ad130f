# Cross-building kwo for 64-bit Windows with mingw-w64 (Debian/Ubuntu package
# g++-mingw-w64-x86-64-posix):
#
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
#
# The POSIX-threads variant of the compiler is the one whose C++ library has std::thread.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(KWO_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${KWO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KWO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KWO_MINGW_PREFIX}-windres)

# Libraries, headers and packages are looked for in the mingw-w64 tree, never among the build
# machine's own, and in the prefixes CMAKE_PREFIX_PATH names (the variable or the environment's):
# those are the user's Windows trees, such as an installed kwo for find_package(kwo). A path
# inside one of these roots is searched as it is.
set(CMAKE_FIND_ROOT_PATH /usr/${KWO_MINGW_PREFIX} ${CMAKE_PREFIX_PATH})
if(DEFINED ENV{CMAKE_PREFIX_PATH})
  string(REPLACE ":" ";" KWO_ENV_PREFIXES "$ENV{CMAKE_PREFIX_PATH}")
  list(APPEND CMAKE_FIND_ROOT_PATH ${KWO_ENV_PREFIXES})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs and try-runs execute under wine.
find_program(KWO_WINE wine)
if(KWO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KWO_WINE})
endif()

# Every program links the C and C++ runtimes and the threads library statically, so it runs
# (under wine, too) with no DLL beside it but kwo.dll for the programs that use that.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
