# Cross toolchain for the 32-bit Windows module: mingw-w64 i686 with posix threads (GoogleTest
# needs std::mutex, which the win32 thread model lacks). Programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
# The module alone is linked by the win32-thread-model driver (host/CMakeLists.txt).
set(TAVRIN_CXX_WIN32_THREADS i686-w64-mingw32-g++-win32)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The C++ runtime is linked statically into every program and DLL (cmake/win32_build.cmake).
# Replaced by the build's own Wine wrapper (cmake/win32_build.cmake) once the build folder is known.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
