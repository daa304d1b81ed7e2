# Cross-building for 64-bit Windows on Linux with MinGW-w64 (Debian's g++-mingw-w64-x86-64-posix):
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake -DPHPEGEN_BUILD_GUI=OFF
# The posix thread model, as std::thread needs. The programs are linked with the C and C++ runtime
# in them, so they run without MinGW's DLLs beside them. Where wine is installed, it runs the
# programs CMake and ctest start (the tests and their discovery).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${mingw}-windres)
set(CMAKE_AR ${mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${mingw}-gcc-ranlib-posix CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(PHPEGEN_WINE NAMES wine wine64)
if(PHPEGEN_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PHPEGEN_WINE})
endif()
