#!/usr/bin/env bash
# Packs a Windows build into one zip that a Windows host needs nothing else
# beside:
#
#   tandry-VERSION-win32/ (or -win64/, after the DLL's architecture)
#     bin/      tandry.exe, tandry.dll, Qt5Core.dll and the compiler's
#               runtime DLLs, so that the command runs from its folder
#     lib/      tandry.lib (Visual C++ hosts), tandry.dll.a (MinGW hosts)
#               and the CMake package (find_package(Tandry))
#     include/  every header of include/
#     README.md, LICENSE
#
#   scripts/package-windows.sh BUILD_DIR OUT_DIR
#
# BUILD_DIR is a configured and built cross build (scripts/ci-windows.sh);
# the zip goes into OUT_DIR, and its path is printed last.
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE_DIR
readonly BUILD_DIR=$1 OUT_DIR=$2

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
  "$BUILD_DIR/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $BUILD_DIR" >&2; exit 1; }

# The machine a PE file is built for, from its header: the 16-bit field
# after the "PE\0\0" signature, whose offset lies at 0x3c.
pe_machine() {
  local pe_offset
  pe_offset=$(od -An -t u4 -j 60 -N 4 "$1" | tr -d ' ')
  od -An -t x2 -j $((pe_offset + 4)) -N 2 "$1" | tr -d ' '
}
dll=$BUILD_DIR/src/tandry.dll
[ -f "$dll" ] || { echo "no tandry.dll in $BUILD_DIR/src" >&2; exit 1; }
# Each architecture's GCC runtime has its own name for libgcc, which a host
# cannot run without.
case $(pe_machine "$dll") in
  014c) arch=win32 libgcc=libgcc_s_dw2-1.dll ;;
  8664) arch=win64 libgcc=libgcc_s_seh-1.dll ;;
  *) echo "$dll is neither a 32-bit nor a 64-bit x86 DLL" >&2; exit 1 ;;
esac
readonly NAME=tandry-$version-$arch
readonly STAGE=$OUT_DIR/$NAME.stage
readonly ROOT=$STAGE/$NAME
readonly ZIP=$OUT_DIR/$NAME.zip

rm -rf "$STAGE" "$ZIP"
mkdir -p "$STAGE"
# The install rules lay out bin/ (the DLLs a host's folder needs included)
# and lib/; the headers are taken whole from include/, whatever it holds.
cmake --install "$BUILD_DIR" --prefix "$ROOT" >/dev/null
cp "$SOURCE_DIR"/include/*.h "$ROOT/include/"
cp "$SOURCE_DIR/README.md" "$SOURCE_DIR/LICENSE" "$ROOT/"

# The compiler's runtime DLLs come with their symbols (libstdc++ alone is
# 21 MB of which 2 are code); a host needs none of them. The build's own
# binaries keep theirs.
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$BUILD_DIR/CMakeCache.txt")
if [ -n "$strip" ]; then
  for dll in "$ROOT"/bin/*.dll; do
    case $(basename "$dll") in
      tandry*) ;;
      *) "$strip" --strip-unneeded "$dll" ;;
    esac
  done
fi

for wanted in bin/tandry.exe bin/tandry.dll bin/Qt5Core.dll \
  bin/libstdc++-6.dll bin/libwinpthread-1.dll "bin/$libgcc" lib/tandry.lib \
  lib/tandry.dll.a include/tandry.h; do
  [ -f "$ROOT/$wanted" ] || { echo "the package lacks $wanted" >&2; exit 1; }
done
(cd "$STAGE" && cmake -E tar cf "$ZIP" --format=zip "$NAME")
rm -rf "$STAGE"
echo "$ZIP"
