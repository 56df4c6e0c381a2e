# What the MinGW-w64 toolchain files share; each sets CMAKE_SYSTEM_PROCESSOR
# and TANDRY_MINGW_TRIPLET and then includes this.
#
# The posix thread model's compilers are used, not the plain names: Debian's
# two models ship different libstdc++-6.dll files under one name, and Qt is
# built with the posix ones (scripts/build-qt-mingw.sh), so the library and
# every program that loads both must be too.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${TANDRY_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TANDRY_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TANDRY_MINGW_TRIPLET}-windres)

# Libraries and headers come from the MinGW tree and from the Qt build that
# CMAKE_PREFIX_PATH names, never from the Linux system; programs that run
# during the build (Qt's moc and rcc) are the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${TANDRY_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under Wine, through CTest and through GoogleTest's
# discovery at build time alike. Wine finds the DLLs of Qt and of the
# compiler's runtime through WINEPATH (see cmake/TandryMingwRuntime.cmake).
# A 64-bit Wine prefix runs both 32-bit and 64-bit programs.
find_program(TANDRY_WINE wine)
if(TANDRY_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TANDRY_WINE})
endif()
