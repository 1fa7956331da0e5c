# Cross-builds the Windows programs with Debian's MinGW-w64 (g++-mingw-w64-x86-64):
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(REEL_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${REEL_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${REEL_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${REEL_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${REEL_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# What built programs run under on this machine, for whatever starts them during a build.
find_program(REEL_WINE wine)
if(REEL_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${REEL_WINE})
endif()
