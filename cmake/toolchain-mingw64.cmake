# Cross build for 64-bit Windows with Debian's MinGW-w64 compilers:
#
#   cmake -S . -B BUILD -G Ninja \
#     -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
#     -DCMAKE_PREFIX_PATH="$(scripts/build-qt-mingw.sh --arch x86_64)" \
#     -DTANDRY_QT5=ON
#
# cmake/toolchain-mingw32.cmake is the same for 32-bit Windows.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TANDRY_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/TandryMingwToolchain.cmake)
