# The 32-bit Windows console program (Debian's g++-mingw-w64-i686), as it
# ships; tests run under 32-bit Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(TVH_MINGW_TRIPLET i686-w64-mingw32)
set(TVH_WINE_NAMES wine)

# 32-bit Wine is a 32-bit Linux program: the kernel runs it, or qemu's
# user-mode emulator does where the kernel cannot (.ci/qemu-i386.sh registers
# it). TVH_I386_PROGRAMS says which: native, qemu or none. qemu runs one
# thread of a Wine process well, but not several at once (a program that
# starts threads crashes or hangs in Wine's calls to its server), so there
# only single-threaded test programs run: TVH_EMULATOR_NO_THREADS gives the
# reason, the test cases that start threads are left out
# (tests/CMakeLists.txt), and they run in the 64-bit build under wine64
# (preset windows64) and natively. The project reads this file more than
# once; the check runs once.
if(NOT CMAKE_IN_TRY_COMPILE AND NOT DEFINED TVH_I386_PROGRAMS)
  execute_process(COMMAND /bin/sh ${CMAKE_CURRENT_LIST_DIR}/i386-programs.sh
                  OUTPUT_VARIABLE TVH_I386_PROGRAMS OUTPUT_STRIP_TRAILING_WHITESPACE)
  message(STATUS "32-bit programs run here: ${TVH_I386_PROGRAMS}")
  if(TVH_I386_PROGRAMS STREQUAL "none")
    message(WARNING "32-bit programs do not run on this machine, so no test can run under 32-bit Wine: "
                    "as root, `bash .ci/qemu-i386.sh` registers qemu-i386 for them")
  endif()
endif()
set(TVH_EMULATOR_NO_THREADS "")
if(TVH_I386_PROGRAMS STREQUAL "qemu")
  set(TVH_EMULATOR_NO_THREADS "32-bit Wine runs through qemu-i386 here, which runs no multithreaded program")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
