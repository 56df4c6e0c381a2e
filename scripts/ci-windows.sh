#!/usr/bin/env bash
# The Windows stage: builds the library and its whole test suite for 32-bit
# and for 64-bit Windows with MinGW-w64 and runs each suite under Wine, the
# two-process cases included. The same tandry.dll also serves a host built
# for the Visual C++ ABI of its architecture (tests/msvc, built with
# Debian's clang and lld against tandry.lib), which runs every operation and
# streams an image to and from the command. Each build is packed into a zip
# (scripts/package-windows.sh), and a MinGW host, the Visual C++ ABI host and
# README's complete host are built from the unpacked zip alone, each run
# under Wine with the zip's bin/ as the only folder of DLLs. Last, 32-bit and
# 64-bit processes stream through one channel both ways, the commands and
# the hosts of the two zips (scripts/windows-across-arch.sh).
#
#   scripts/ci-windows.sh [BUILD_ROOT]
#
# BUILD_ROOT (default ${TMPDIR:-/tmp}/tandry-windows) receives a build
# folder for each architecture and one 64-bit Wine prefix, which runs the
# 32-bit programs too. Qt Core for each architecture is built once per
# machine by scripts/build-qt-mingw.sh and reused from its cache after that.
# Each step prints its time; the exit status is that of the first step that
# failed.
#
# Needs root for apt: it installs the cross compilers, Wine and what the Qt
# build needs when they are missing.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE_DIR
readonly BUILD_ROOT=${1:-${TMPDIR:-/tmp}/tandry-windows}
readonly PACKAGES=(
  g++-mingw-w64-i686-posix gcc-mingw-w64-i686-posix binutils-mingw-w64-i686
  mingw-w64-i686-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix
  binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
  wine wine64 wine32:i386 googletest dpkg-dev cmake ninja-build clang lld
  llvm)

# shellcheck source=lib/common.sh
source "$SOURCE_DIR/scripts/lib/common.sh"

# Ends the stage's wineserver, so that nothing of Wine outlives the stage.
stop_wine() {
  [ -z "${WINEPREFIX:-}" ] || wineserver -k 2>/dev/null || true
}
STAGE_CLEANUP=stop_wine

# What one architecture's steps work with: ARCH (i686 or x86_64), BITS,
# TRIPLET, BUILD_DIR, TOOLCHAIN and, for the Visual C++ ABI host,
# MSVC_TARGET and DLLTOOL_MACHINE.
use_arch() {
  ARCH=$1
  TRIPLET=$ARCH-w64-mingw32
  BUILD_DIR=$BUILD_ROOT/build-$ARCH
  case $ARCH in
    i686)
      BITS=32
      TOOLCHAIN=$SOURCE_DIR/cmake/toolchain-mingw32.cmake
      MSVC_TARGET=i686-pc-windows-msvc
      DLLTOOL_MACHINE=i386
      ;;
    x86_64)
      BITS=64
      TOOLCHAIN=$SOURCE_DIR/cmake/toolchain-mingw64.cmake
      MSVC_TARGET=x86_64-pc-windows-msvc
      DLLTOOL_MACHINE=i386:x86-64
      ;;
  esac
}

build_qt() {
  QT_PREFIX=$("$SOURCE_DIR/scripts/build-qt-mingw.sh" --arch "$ARCH")
  echo "Qt for $TRIPLET: $QT_PREFIX"
}

# A Unix path as Wine names it, on the drive that maps the root folder.
wine_path() { printf 'Z:%s' "${1//\//\\}"; }

# One 64-bit Wine prefix for every process of the stage, 32-bit and 64-bit
# (Wine's 32-bit half runs the 32-bit ones in it), so that the test and the
# peer it starts share one wineserver and so one set of named objects, and
# so do processes of the two architectures.
setup_wine() {
  export WINEPREFIX=$BUILD_ROOT/wineprefix-win64
  export WINEARCH=win64
  export WINEDEBUG=-all
  # No prompts for Wine's .NET and browser engines, which nothing here uses.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$BUILD_ROOT"
  wineboot --init
  wineserver --wait
  # One wineserver for the rest of the stage, both architectures' steps
  # (see run_tests).
  wineserver -p
  # Wine starts its own services with the first program of a server, and
  # they inherit that program's output: started here, they cannot hold a
  # test's output open, and so its result back from CTest, until they end.
  wineboot </dev/null >/dev/null 2>&1
}

# The programs of one architecture find Qt's and the compiler's DLLs, and
# tandry.dll, through WINEPATH, which names that architecture's folders
# alone; GoogleTest's discovery at build time runs under Wine too.
arch_winepath() {
  local gcc_dir pthread_dir
  gcc_dir=$(dirname "$("$TRIPLET-g++-posix" -print-file-name=libstdc++-6.dll)")
  pthread_dir=$(dirname "$(readlink -f "$("$TRIPLET-g++-posix" \
    -print-file-name=libwinpthread-1.dll)")")
  WINEPATH="$(wine_path "$QT_PREFIX/bin");$(wine_path "$gcc_dir")"
  WINEPATH+=";$(wine_path "$pthread_dir");$(wine_path "$BUILD_DIR/src")"
  export WINEPATH
}

configure() {
  cmake -S "$SOURCE_DIR" -B "$BUILD_DIR" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_PREFIX_PATH="$QT_PREFIX" -DTANDRY_QT5=ON \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
}

# At most 6 jobs, as the tests below: the machine may be shared.
build() {
  local jobs
  jobs=$(nproc)
  [ "$jobs" -gt 6 ] && jobs=6
  cmake --build "$BUILD_DIR" -j "$jobs"
}

# Wine now and then crashes a process at its start when many start at once
# (a lone segmentation fault within a fraction of a second, in a test that
# passes on every rerun). A wineserver that stays up for the whole run keeps
# the processes from racing to start one, and a failed test gets two more
# runs; a fault of the library fails all three.
run_tests() {
  local jobs
  jobs=$(nproc)
  [ "$jobs" -gt 6 ] && jobs=6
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
# The host in plain C, built from the package alone as a C host would be,
# runs a whole stream through the operations' C names and one through the
# layer, each to a second process of itself.
c_host_from_package() {
  cmake -S "$SOURCE_DIR/tests/package/c" -B "$HOSTS_DIR/c" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
    -DCMAKE_PREFIX_PATH="$PACKAGE_ROOT" -DCMAKE_BUILD_TYPE=Release
  cmake --build "$HOSTS_DIR/c"
  run_from_package wine "$HOSTS_DIR/c/c_host.exe" "package-c-$$"
}

mingw_host_from_package() {
  cmake -S "$SOURCE_DIR/tests/package" -B "$HOSTS_DIR/mingw" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" \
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
    clang++ --target="$MSVC_TARGET" -O2 -std=c++17 -ffreestanding \
      -fno-exceptions -fno-rtti -fno-stack-protector -Wall -Wextra -Werror \
      -I"$PACKAGE_ROOT/include" -I"$SOURCE_DIR/tests/stream" \
      -c "$source" -o "${objects[-1]}"
  done
  # The file decorates the names as 32-bit x86 does; x86-64 decorates none.
  if [ "$BITS" = 64 ]; then
    sed -E 's/@[0-9]+$//' "$SOURCE_DIR/tests/msvc/kernel32.def" \
      >"$dir/kernel32.def"
  else
    cp "$SOURCE_DIR/tests/msvc/kernel32.def" "$dir/kernel32.def"
  fi
  llvm-dlltool -m "$DLLTOOL_MACHINE" -k -d "$dir/kernel32.def" \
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

# Each architecture's unpacked zip and Visual C++ ABI host, by ARCH, for the
# step across the two.
declare -A PACKAGE_ROOTS MSVC_HOSTS

# Unpacks the zip and builds both hosts from it.
hosts_from_package() {
  HOSTS_DIR=$BUILD_ROOT/package-hosts-$ARCH
  rm -rf "$HOSTS_DIR"
  mkdir -p "$HOSTS_DIR"
  (cd "$HOSTS_DIR" && cmake -E tar xf "$PACKAGE_ZIP")
  PACKAGE_ROOT=$HOSTS_DIR/$(basename "$PACKAGE_ZIP" .zip)
  mingw_host_from_package
  c_host_from_package
  msvc_host_from_package
  run_from_package bash "$SOURCE_DIR/scripts/check-readme-example-windows.sh" \
    "$PACKAGE_ROOT" "$HOSTS_DIR" "$TRIPLET"
  PACKAGE_ROOTS[$ARCH]=$PACKAGE_ROOT
  MSVC_HOSTS[$ARCH]=$HOSTS_DIR/msvc/host.exe
}

# Every step of one architecture, from its Qt to the hosts of its zip.
windows_arch() {
  use_arch "$1"
  step "$BITS-bit: Qt Core for Windows" build_qt
  arch_winepath
  step "$BITS-bit: configure" configure
  step "$BITS-bit: cross build" build
  step "$BITS-bit: tests under Wine" run_tests
  step "$BITS-bit: package" package
  step "$BITS-bit: hosts from the package" hosts_from_package
}

# The command and the Visual C++ ABI host of each zip with those of the
# other, both ways, through one channel.
across_arch() {
  bash "$SOURCE_DIR/scripts/windows-across-arch.sh" \
    "${PACKAGE_ROOTS[i686]}" "${MSVC_HOSTS[i686]}" \
    "${PACKAGE_ROOTS[x86_64]}" "${MSVC_HOSTS[x86_64]}" "$BUILD_ROOT/across-arch"
}

main() {
  step "packages" install_missing "${PACKAGES[@]}"
  step "Wine prefix" setup_wine
  windows_arch i686
  windows_arch x86_64
  step "32-bit and 64-bit processes on one channel" across_arch
  total_time "Windows stage"
}

main
