#!/usr/bin/env bash
# Builds Qt 5.15 Core for 32-bit or 64-bit Windows (i686-w64-mingw32 or
# x86_64-w64-mingw32) from Debian's own Qt source package, once per machine
# and architecture, and prints the folder it is installed in. Debian ships no
# Qt for Windows; this is what the cross build of the library links and what
# its tests run with under Wine.
#
#   scripts/build-qt-mingw.sh [--arch ARCH] [--print]
#
#   --arch i686      32-bit Windows (the default)
#   --arch x86_64    64-bit Windows
#   --print          print the folder, build nothing (exits 1 when it is not
#                    built yet)
#
# Without --print it builds unless the cache already holds this version, and
# prints the folder. TANDRY_QT_JOBS sets how many jobs make runs (all the
# cores unless set).
#
# The result goes to ${XDG_CACHE_HOME:-$HOME/.cache}/tandry/, outside the
# checkout, in a folder named after the triplet and the source package's
# version (qt5-x86_64-w64-mingw32-VERSION), so that a new Debian upload of Qt
# makes a new build and an unchanged one is reused. A 32-bit build made
# before the triplet was a choice lies in qt5-mingw32-VERSION; it is found
# there and reused. Everything else the build prints goes to standard error;
# standard output carries only the folder.
#
# Needs root for apt (it installs the cross compilers and, when the system
# has no source entries, adds them from the system's own Debian sources).
set -euo pipefail

readonly SOURCE_PACKAGE=qtbase-opensource-src
TRIPLET=i686-w64-mingw32
readonly CACHE_ROOT="${XDG_CACHE_HOME:-$HOME/.cache}/tandry"
readonly DEB_SRC_FILE=/etc/apt/sources.list.d/tandry-deb-src.sources

# shellcheck source=lib/common.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib/common.sh"

log() { printf '%s\n' "$*" >&2; }
die() { log "build-qt-mingw: $*"; exit 1; }

# --- Source entries --------------------------------------------------------

have_deb_src() {
  apt-cache showsrc "$SOURCE_PACKAGE" >/dev/null 2>&1 &&
    [ -n "$(apt-cache showsrc "$SOURCE_PACKAGE" 2>/dev/null)" ]
}

# Adds deb-src entries made from the same addresses, suites and keys as the
# system's own binary entries, so that no archive address is written here.
add_deb_src() {
  local deb822=/etc/apt/sources.list.d/debian.sources
  local oneline=/etc/apt/sources.list
  if [ -f "$deb822" ] && grep -q '^Types:.*\bdeb\b' "$deb822"; then
    # Every stanza keeps its fields; only the type changes.
    sed -E 's/^Types:.*/Types: deb-src/' "$deb822" >"$DEB_SRC_FILE"
  elif [ -f "$oneline" ] && grep -q '^deb ' "$oneline"; then
    local list=${DEB_SRC_FILE%.sources}.list
    sed -n -E 's/^deb (.*)/deb-src \1/p' "$oneline" >"$list"
  else
    die "no Debian sources file to take the source entries from"
  fi
  log "added source entries; updating the package lists"
  apt-get update -q >&2
}

# The newest version of the source package that apt knows.
source_version() {
  apt-cache showsrc --only-source "$SOURCE_PACKAGE" 2>/dev/null |
    sed -n 's/^Version: //p' | sort -V | tail -n 1
}

# --- Compilers -------------------------------------------------------------

# Debian names the packages with the architecture's dashes (x86-64).
ensure_compilers() {
  local arch=${TRIPLET%%-*}
  arch=${arch//_/-}
  install_missing "g++-mingw-w64-$arch-posix" "gcc-mingw-w64-$arch-posix" \
    "binutils-mingw-w64-$arch" "mingw-w64-$arch-dev" dpkg-dev >&2
}

# Qt's configure takes the tool prefix alone (CROSS_COMPILE=PREFIX), so the
# compilers it finds must be named TRIPLET-gcc and TRIPLET-g++. Debian's
# plain names point at the win32 thread model, whose libstdc++-6.dll differs
# from the posix one under the same file name; the library is built with the
# posix compilers, so Qt must be too. A folder of links gives the posix
# compilers the plain names, and the binutils, which have one model only,
# their own.
make_tool_links() {
  local dir=$1 tool
  mkdir -p "$dir"
  for tool in gcc g++ c++ cpp gcc-ar gcc-nm gcc-ranlib; do
    ln -sf "$(command -v "$TRIPLET-$tool-posix")" "$dir/$TRIPLET-$tool"
  done
  for tool in ar as ld nm objcopy objdump ranlib strip windres dlltool; do
    ln -sf "$(command -v "$TRIPLET-$tool")" "$dir/$TRIPLET-$tool"
  done
}

# --- Build -----------------------------------------------------------------

build_qt() {
  local version=$1 prefix=$2 jobs work
  jobs=${TANDRY_QT_JOBS:-$(nproc)}
  work=$(mktemp -d "${TMPDIR:-/tmp}/tandry-qt-mingw.XXXXXX")
  # TANDRY_QT_KEEP_WORK=1 keeps the sources and build folder for a look.
  [ "${TANDRY_QT_KEEP_WORK:-0}" = 1 ] || trap 'rm -rf "$work"' EXIT
  make_tool_links "$work/tools"

  log "fetching $SOURCE_PACKAGE $version"
  (cd "$work" && apt-get source -q "$SOURCE_PACKAGE=$version" >&2)
  local src
  src=$(find "$work" -maxdepth 1 -type d -name 'qtbase-opensource-src-*' |
    head -n 1)
  [ -d "$src" ] || die "the source package did not unpack"

  mkdir -p "$work/build"
  log "configuring Qt Core for $TRIPLET into $prefix"
  (cd "$work/build" && "$src/configure" -prefix "$prefix" \
    -opensource -confirm-license \
    -xplatform win32-g++ -device-option "CROSS_COMPILE=$work/tools/$TRIPLET-" \
    -release -shared -no-gui -no-widgets -no-dbus -no-opengl -no-icu \
    -no-openssl -no-zstd -qt-zlib -qt-pcre -qt-doubleconversion \
    -nomake tests -nomake examples >&2)

  log "building corelib, winmain and the host tools with $jobs jobs"
  mkdir -p "$work/build/src"
  (cd "$work/build/src" &&
    "$work/build/bin/qmake" "$src/src/src.pro" >&2 &&
    make -j"$jobs" sub-corelib sub-winmain sub-rcc >&2 &&
    make -j"$jobs" sub-corelib-install_subtargets \
      sub-winmain-install_subtargets sub-rcc-install_subtargets \
      sub-moc-install_subtargets >&2)
  # qmake itself is built by configure; install it and the mkspecs, since
  # Qt's CMake package files check for qmake and name the mkspec's folder as
  # an include folder.
  (cd "$work/build" &&
    make -j"$jobs" sub-qmake-qmake-aux-pro-install_subtargets >&2 &&
    make install_mkspecs >&2)

  printf '%s\n' "$version" >"$prefix/tandry-qt-version"
  if [ "${TANDRY_QT_KEEP_WORK:-0}" != 1 ]; then
    rm -rf "$work"
    trap - EXIT
  fi
}

# --- Main ------------------------------------------------------------------

# The cache folder for this triplet and version: the 32-bit build's older
# name when a build is already there, the triplet's name otherwise.
cache_folder() {
  local version=$1
  local legacy="$CACHE_ROOT/qt5-mingw32-$version"
  if [ "$TRIPLET" = i686-w64-mingw32 ] && [ -f "$legacy/tandry-qt-version" ]; then
    printf '%s\n' "$legacy"
  else
    printf '%s\n' "$CACHE_ROOT/qt5-$TRIPLET-$version"
  fi
}

main() {
  local print_only=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --print) print_only=1 ;;
      --arch)
        [ $# -ge 2 ] || die "--arch needs i686 or x86_64"
        case "$2" in
          i686 | x86_64) TRIPLET="$2-w64-mingw32" ;;
          *) die "unknown architecture $2 (i686 or x86_64)" ;;
        esac
        shift
        ;;
      *) die "unknown argument $1 (see the comment at the top)" ;;
    esac
    shift
  done
  readonly TRIPLET

  have_deb_src || add_deb_src
  local version
  version=$(source_version)
  [ -n "$version" ] || die "apt knows no version of $SOURCE_PACKAGE"
  local prefix
  prefix=$(cache_folder "$version")

  if [ -f "$prefix/tandry-qt-version" ] &&
    [ "$(cat "$prefix/tandry-qt-version")" = "$version" ]; then
    log "reusing Qt $version for $TRIPLET"
  elif [ "$print_only" = 1 ]; then
    die "Qt $version for $TRIPLET is not built yet"
  else
    ensure_compilers
    rm -rf "$prefix"
    mkdir -p "$prefix"
    build_qt "$version" "$prefix"
  fi
  printf '%s\n' "$prefix"
}

main "$@"
