# The 32-bit Windows console program (Debian's g++-mingw-w64-i686), as it
# ships; tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TVH_MINGW_TRIPLET i686-w64-mingw32)
set(TVH_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
