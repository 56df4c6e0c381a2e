#!/usr/bin/env bash
# The Debian packages stage: builds libtandry1, libtandry-dev and tandry from
# debian/ with dpkg-buildpackage, checks them with lintian (no error, no
# warning), installs them with `apt install ./...deb` in a fresh minimal
# system of this machine's release, and there builds and runs a host with
# find_package(Tandry) and one with pkg-config.
#
#   scripts/ci-packages.sh [BUILD_ROOT]
#
# BUILD_ROOT (default ${TMPDIR:-/tmp}/tandry-packages) receives the source
# copy, the packages and the system. Each step prints its time. Needs root
# (apt, chroot, mounts).
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE_DIR
readonly BUILD_ROOT=${1:-${TMPDIR:-/tmp}/tandry-packages}
readonly WORK=$BUILD_ROOT/source/tandry
readonly SYSTEM=$BUILD_ROOT/system
# What a developer's fresh machine would install to build a host.
readonly HOST_TOOLS=(cmake g++ make pkg-config)

# shellcheck source=lib/common.sh
source "$SOURCE_DIR/scripts/lib/common.sh"
# shellcheck source=debian-chroot.sh
source "$SOURCE_DIR/scripts/debian-chroot.sh"

remove_system() { chroot_remove "$SYSTEM"; }
STAGE_CLEANUP=remove_system

build_dependencies() {
  install_missing dpkg-dev debhelper lintian
  rm -rf "$BUILD_ROOT/source"
  copy_checkout "$SOURCE_DIR" "$WORK"
  (cd "$WORK" && DEBIAN_FRONTEND=noninteractive apt-get build-dep -y -q ./)
}

build_packages() {
  (cd "$WORK" && DEB_BUILD_OPTIONS="parallel=$(nproc)" dpkg-buildpackage -us -uc)
  ls -l "$BUILD_ROOT/source/"*.deb
}

check_packages() {
  (cd "$BUILD_ROOT/source" &&
    lintian --fail-on error,warning --display-info ./*.changes)
}

make_system() {
  local image
  image=$(chroot_image "$(. /etc/os-release && echo "$VERSION_CODENAME")" \
    "${HOST_TOOLS[@]}")
  chroot_unpack "$image" "$SYSTEM"
  chroot_mount "$SYSTEM"
}

install_packages_in_system() {
  mkdir -p "$SYSTEM/root/debs"
  cp "$BUILD_ROOT/source/"*.deb "$SYSTEM/root/debs/"
  chroot_run "$SYSTEM" apt-get update -q
  chroot_run "$SYSTEM" bash -c 'cd /root/debs && DEBIAN_FRONTEND=noninteractive \
    apt install -y -q ./libtandry1_*.deb ./libtandry-dev_*.deb ./tandry_*.deb \
      ./python3-tandry_*.deb'
  chroot_run "$SYSTEM" tandry --help >/dev/null
  # The module finds the library through the system's loader alone.
  chroot_run "$SYSTEM" python3 -c 'import tandry; print("python3-tandry", tandry.version())'
  test -f "$SYSTEM/usr/share/man/man1/tandry.1.gz"
}

# The host of tests/package, built once through the CMake package and once
# through pkg-config alone, each run against the installed library; the
# layer's host also streams with the installed command.
build_hosts_in_system() {
  mkdir -p "$SYSTEM/root/host"
  cp -r "$SOURCE_DIR/tests/package/." "$SYSTEM/root/host/"
  # shellcheck disable=SC2016 # expanded by the shell in the system
  chroot_run "$SYSTEM" bash -euo pipefail -c '
    cd /root/host
    cmake -S . -B build-cmake
    cmake --build build-cmake
    g++ -std=c++11 main.cpp -o pc_host $(pkg-config --cflags --libs tandry)
    tmp=$(mktemp -d)
    TMPDIR=$tmp ./build-cmake/consumer_host "tandry_pkg_cmake_$$"
    TMPDIR=$tmp ./pc_host "tandry_pkg_pc_$$"
    TMPDIR=$tmp ./build-cmake/layer_host "tandry_pkg_layer_$$" /usr/bin/tandry
    gcc -std=c99 c/c_host.c -o c_host $(pkg-config --cflags --libs tandry)
    TMPDIR=$tmp ./c_host "tandry_pkg_c_$$"
    rm -rf "$tmp"'
}

main() {
  step "build dependencies" build_dependencies
  step "dpkg-buildpackage" build_packages
  step "lintian" check_packages
  step "fresh system" make_system
  step "apt install ./*.deb" install_packages_in_system
  step "hosts built against the packages" build_hosts_in_system
  total_time "Debian packages stage"
}

main
