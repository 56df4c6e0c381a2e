# 32-bit x86 build on a 64-bit Debian system, with the host's compilers in
# -m32 mode and Debian's i386 packages (qt6-base-dev:i386, installed beside
# the amd64 one through multiarch):
#
#   cmake -S . -B BUILD -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-linux-i386.cmake
#
# The programs it makes run on the build machine, so nothing needs an
# emulator; what this build is for is a process whose pointers, longs and
# alignment rules differ from a 64-bit one on the same channel.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)

# Debian keeps i386 libraries and their CMake packages under this folder;
# the compiler's own multilib folders do not name it, so it is set here.
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
