#!/usr/bin/env bash
# The Windows stage: builds the library and its whole test suite for 32-bit
# Windows with MinGW-w64 and runs the suite under Wine, the two-process cases
# included. The same tandry.dll also serves a host built for the Visual C++
# ABI (tests/msvc, built with Debian's clang and lld against tandry.lib),
# which runs every operation and streams an image to and from the command.
# Last it packs the build into a zip (scripts/package-windows.sh) and builds
# a MinGW host, the Visual C++ ABI host and README's complete host from the
# unpacked zip alone, each run under Wine with the zip's bin/ as the only
# folder of DLLs.
#
#   scripts/ci-windows.sh [BUILD_ROOT]
#
# BUILD_ROOT (default ${TMPDIR:-/tmp}/tandry-windows) receives the build
# folder and Wine's prefix. Qt Core for Windows is built once per machine by
# scripts/build-qt-mingw.sh and reused from its cache after that. Each step
# prints its time; the exit status is that of the first step that failed.
#
# Needs root for apt: it installs the cross compilers, Wine and what the Qt
# build needs when they are missing.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE_DIR
readonly BUILD_ROOT=${1:-${TMPDIR:-/tmp}/tandry-windows}
readonly BUILD_DIR=$BUILD_ROOT/build
readonly PACKAGES=(g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix
  binutils-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386 googletest
  dpkg-dev cmake ninja-build clang lld llvm)
readonly TRIPLET=i686-w64-mingw32

# shellcheck source=lib/common.sh
source "$SOURCE_DIR/scripts/lib/common.sh"

# Ends the stage's wineserver, so that nothing of Wine outlives the stage.
stop_wine() {
  [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
}
STAGE_CLEANUP=stop_wine

build_qt() {
  QT_PREFIX=$("$SOURCE_DIR/scripts/build-qt-mingw.sh")
  echo "Qt for $TRIPLET: $QT_PREFIX"
}

# A Unix path as Wine names it, on the drive that maps the root folder.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# One Wine prefix for every process of the stage, so that the test and the
# peer it starts share one wineserver and so one set of named objects. The
# programs find Qt's and the compiler's DLLs, and tandry.dll, through
# WINEPATH; GoogleTest's discovery at build time runs under Wine too.
setup_wine() {
  export WINEPREFIX=$BUILD_ROOT/wineprefix
  export WINEARCH=win32
  export WINEDEBUG=-all
  # No prompts for Wine's .NET and browser engines, which nothing here uses.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  local gcc_dir pthread_dir
  gcc_dir=$(dirname "$("$TRIPLET-g++-posix" -print-file-name=libstdc++-6.dll)")
  pthread_dir=$(dirname "$(readlink -f "$("$TRIPLET-g++-posix" \
    -print-file-name=libwinpthread-1.dll)")")
  WINEPATH="$(wine_path "$QT_PREFIX/bin");$(wine_path "$gcc_dir")"
  WINEPATH+=";$(wine_path "$pthread_dir");$(wine_path "$BUILD_DIR/src")"
  export WINEPATH
  mkdir -p "$BUILD_ROOT"
  wineboot --init
  wineserver --wait
}

configure() {
  cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/toolchain-mingw32.cmake" \
    -DCMAKE_PREFIX_PATH="$QT_PREFIX" -DTANDRY_QT5=ON \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
}

build() { cmake --build "$BUILD_DIR" -j "$(nproc)"; }

# Wine now and then crashes a process at its start when many start at once
# (a lone segmentation fault within a fraction of a second, in a test that
# passes on every rerun). A wineserver that stays up for the whole run keeps
# the processes from racing to start one, and a failed test gets two more
# runs; a fault of the library fails all three.
run_tests() {
  local jobs
  jobs=$(nproc)
  [ "$jobs" -gt 6 ] && jobs=6
  wineserver -p
  # Wine starts its own services with the first program of a server, and
  # they inherit that program's output: started here, they cannot hold a
  # test's output open, and so its result back from CTest, until they end.
  wineboot </dev/null >/dev/null 2>&1
  (cd "$BUILD_DIR" &&
    ctest -j "$jobs" --timeout 120 --output-on-failure --repeat until-pass:3)
}

package() {
  PACKAGE_ZIP=$("$SOURCE_DIR/scripts/package-windows.sh" "$BUILD_DIR" \
    "$BUILD_ROOT" | tail -n 1)
  echo "package: $PACKAGE_ZIP"
}

# Runs a Windows program under Wine, finding DLLs in the unpacked package's
# bin/ and in Windows' own folders, nowhere else; from the work folder, so
# that no DLL of the build lies in the current folder either.
run_from_package() {
  (cd "$HOSTS_DIR" && WINEPATH=$(wine_path "$PACKAGE_ROOT/bin") "$@")
}

# A MinGW host as a user builds one: tests/package through find_package
# with the package as its only prefix.
mingw_host_from_package() {
  cmake -S "$SOURCE_DIR/tests/package" -B "$HOSTS_DIR/mingw" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$SOURCE_DIR/cmake/toolchain-mingw32.cmake" \
    -DCMAKE_PREFIX_PATH="$PACKAGE_ROOT" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$HOSTS_DIR/mingw"
  local said
  said=$(run_from_package wine "$HOSTS_DIR/mingw/consumer_host.exe" \
    "package-mingw-$$")
  echo "$said"
  [[ $said == *" ok"* ]]
}

# The Visual C++ ABI host of tests/msvc, compiled as there, against the
# package's headers and its tandry.lib; it runs every operation and streams
# an image both ways with the package's tandry.exe.
msvc_host_from_package() {
  local dir=$HOSTS_DIR/msvc source objects=()
  mkdir -p "$dir"
  for source in "$SOURCE_DIR"/tests/msvc/*.cpp; do
    objects+=("$dir/$(basename "$source" .cpp).obj")
    clang++ --target=i686-pc-windows-msvc -O2 -std=c++17 -ffreestanding \
      -fno-exceptions -fno-rtti -fno-stack-protector -Wall -Wextra -Werror \
      -I"$PACKAGE_ROOT/include" -I"$SOURCE_DIR/tests/stream" \
      -c "$source" -o "${objects[-1]}"
  done
  llvm-dlltool -m i386 -k -d "$SOURCE_DIR/tests/msvc/kernel32.def" \
    -l "$dir/kernel32.lib"
  lld-link /nologo /subsystem:console /entry:hostEntry /nodefaultlib \
    /out:"$dir/host.exe" "${objects[@]}" "$PACKAGE_ROOT/lib/tandry.lib" \
    "$dir/kernel32.lib"
  local results
  results=$(run_from_package wine "$dir/host.exe" results)
  echo "$results" | tail -n 3
  [[ $results == *"failures = 0"* ]]
  run_from_package bash "$SOURCE_DIR/tests/msvc/stream_test.sh" wine \
    "$dir/host.exe" "$PACKAGE_ROOT/bin/tandry.exe" "$dir/stream"
}

hosts_from_package() {
  HOSTS_DIR=$BUILD_ROOT/package-hosts
  rm -rf "$HOSTS_DIR"
  mkdir -p "$HOSTS_DIR"
  (cd "$HOSTS_DIR" && cmake -E tar xf "$PACKAGE_ZIP")
  PACKAGE_ROOT=$HOSTS_DIR/$(basename "$PACKAGE_ZIP" .zip)
  mingw_host_from_package
  msvc_host_from_package
  run_from_package bash "$SOURCE_DIR/scripts/check-readme-example-windows.sh" \
    "$PACKAGE_ROOT" "$HOSTS_DIR"
}

main() {
  step "packages" install_missing "${PACKAGES[@]}"
  step "Qt Core for Windows" build_qt
  step "Wine prefix" setup_wine
  step "configure" configure
  step "cross build" build
  step "tests under Wine" run_tests
  step "package" package
  step "hosts from the package" hosts_from_package
  total_time "Windows stage"
}

main
