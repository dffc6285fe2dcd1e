# Cross-build for Windows with MinGW-w64, shared by the toolchain files that
# set TVH_MINGW_TRIPLET, CMAKE_SYSTEM_PROCESSOR and TVH_WINE_NAMES. Test
# executables run under Wine through CMAKE_CROSSCOMPILING_EMULATOR.
set(CMAKE_SYSTEM_NAME Windows)

# The -posix variants carry the C++ thread support of libstdc++; fall back to
# the default names where only those are installed.
find_program(TVH_MINGW_CXX NAMES ${TVH_MINGW_TRIPLET}-g++-posix ${TVH_MINGW_TRIPLET}-g++ REQUIRED)
find_program(TVH_MINGW_CC NAMES ${TVH_MINGW_TRIPLET}-gcc-posix ${TVH_MINGW_TRIPLET}-gcc REQUIRED)
find_program(TVH_MINGW_WINDRES NAMES ${TVH_MINGW_TRIPLET}-windres)
set(CMAKE_CXX_COMPILER ${TVH_MINGW_CXX})
set(CMAKE_C_COMPILER ${TVH_MINGW_CC})
if(TVH_MINGW_WINDRES)
  set(CMAKE_RC_COMPILER ${TVH_MINGW_WINDRES})
endif()

# Libraries and headers come from the MinGW sysroot only, programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TVH_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine, quiet and without a display, in a prefix of its own inside the build
# tree unless the caller chose one: tests never touch the user's ~/.wine and
# never open a window. No Mono or Gecko prompt when the prefix is created. A
# fixed Unix locale gives Wine a fixed ANSI code page (1252); Wine derives it
# from the locale (ja_JP gives 932), which would make results depend on the
# machine. wine-run.sh keeps one wineserver running across the test programs.
# Debian keeps wine64 beside its loader scripts, out of PATH.
find_program(TVH_WINE NAMES ${TVH_WINE_NAMES} PATHS /usr/lib/wine)
find_program(TVH_WINESERVER NAMES wineserver)
if(TVH_WINE AND TVH_WINESERVER)
  if(DEFINED ENV{WINEPREFIX})
    set(TVH_WINEPREFIX "$ENV{WINEPREFIX}")
  else()
    set(TVH_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
  endif()
  # wine64 called directly must also start its children itself.
  set(TVH_WINE_LOADER_SETTING "")
  if(TVH_WINE MATCHES "wine64$")
    set(TVH_WINE_LOADER_SETTING WINELOADER=${TVH_WINE})
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
      ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
      WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= WINEPREFIX=${TVH_WINEPREFIX}
      LANG=C.UTF-8 LC_ALL=C.UTF-8 TVH_WINE=${TVH_WINE} TVH_WINESERVER=${TVH_WINESERVER}
      ${TVH_WINE_LOADER_SETTING}
      /bin/sh ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh)
endif()
