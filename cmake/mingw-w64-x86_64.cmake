# The same program built for 64-bit Windows (Debian's g++-mingw-w64-x86-64),
# tests under wine64: the Win32 code paths tested where the machine cannot
# run 32-bit programs (a kernel without 32-bit support runs no 32-bit Wine).
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(TVH_MINGW_TRIPLET x86_64-w64-mingw32)
set(TVH_WINE_NAMES wine64 wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
