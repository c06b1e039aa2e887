# SPDX-License-Identifier: Apache-2.0
# Cross-building for Windows x86-64 with Debian's mingw-w64 g++ in its posix
# thread model (std::thread, std::mutex need it). The libraries are taken from
# SEALWICK_DEPS_PREFIX only (scripts/build-windows.sh builds them there), never
# from the build machine's own /usr.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SEALWICK_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SEALWICK_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SEALWICK_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${SEALWICK_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${SEALWICK_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${SEALWICK_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")

# try_compile projects see the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SEALWICK_DEPS_PREFIX)
if(NOT SEALWICK_DEPS_PREFIX AND DEFINED ENV{SEALWICK_DEPS_PREFIX})
  set(SEALWICK_DEPS_PREFIX $ENV{SEALWICK_DEPS_PREFIX})
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${SEALWICK_MINGW_TRIPLE} ${SEALWICK_DEPS_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

if(SEALWICK_DEPS_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${SEALWICK_DEPS_PREFIX}/lib/pkgconfig)
  set(ENV{PKG_CONFIG_PATH} "")
  set(OPENSSL_ROOT_DIR ${SEALWICK_DEPS_PREFIX})
endif()

# Test executables run under wine when it is there: headless, quiet, in a
# prefix of their own (SEALWICK_WINEPREFIX, which scripts/build-windows.sh
# sets, else .deps/wineprefix of the source tree) rather than the user's
# ~/.wine, in a UTF-8 locale, through which wine maps file names.
find_program(SEALWICK_WINE NAMES wine64 wine)
if(SEALWICK_WINE)
  if(NOT SEALWICK_WINEPREFIX)
    get_filename_component(SEALWICK_WINEPREFIX ${CMAKE_CURRENT_LIST_DIR}/../.deps/wineprefix ABSOLUTE)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR env WINEPREFIX=${SEALWICK_WINEPREFIX} WINEDEBUG=-all LC_ALL=C.UTF-8
      WINEDLLOVERRIDES=mscoree,mshtml= DISPLAY= ${SEALWICK_WINE})
endif()
