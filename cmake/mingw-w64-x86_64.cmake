# Cross-build for 64-bit Windows with the mingw-w64 compilers of a Debian host.
#   cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake
# The posix-threads flavour of the compiler is the one whose libstdc++ has
# std::thread and std::mutex. Everything is linked statically so that the
# programs run under wine (or on a bare Windows) without hunting for DLLs.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(BRONDLE_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${BRONDLE_MINGW_TRIPLE}-gcc-posix ${BRONDLE_MINGW_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${BRONDLE_MINGW_TRIPLE}-g++-posix ${BRONDLE_MINGW_TRIPLE}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${BRONDLE_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${BRONDLE_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# -static pulls in libwinpthread as well as libgcc and libstdc++.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Lets CTest (and test discovery at build time) start the .exe files. A caller
# that wants its own wine prefix passes CMAKE_CROSSCOMPILING_EMULATOR itself.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(BRONDLE_WINE NAMES wine64 wine)
  if(BRONDLE_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${BRONDLE_WINE})
  endif()
endif()
