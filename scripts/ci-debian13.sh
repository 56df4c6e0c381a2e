#!/usr/bin/env bash
# The Debian 13 stage: the README's two commands in a fresh Debian 13
# (trixie) system with its Qt 6.8, as root with the checkout in /root
# (mode 0700), as on a new machine: ./tools/tandry/run-demo.sh sends a small
# image, and ./test.sh builds and runs the whole suite.
#
#   scripts/ci-debian13.sh [BUILD_ROOT]
#
# The system is unpacked each run from a cached tarball
# (scripts/debian-chroot.sh) that already holds what test.sh installs, so
# the stage needs the archive only once, to make it. It shares this
# machine's System V objects, /dev/shm and /tmp. BUILD_ROOT (default
# ${TMPDIR:-/tmp}/tandry-debian13) receives the system, deleted at the end.
# Each step prints its time. Needs root (chroot, mounts).
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE_DIR
readonly BUILD_ROOT=${1:-${TMPDIR:-/tmp}/tandry-debian13}
readonly SYSTEM=$BUILD_ROOT/trixie

# shellcheck source=lib/common.sh
source "$SOURCE_DIR/scripts/lib/common.sh"
# shellcheck source=debian-chroot.sh
source "$SOURCE_DIR/scripts/debian-chroot.sh"

remove_system() { chroot_remove "$SYSTEM"; }
STAGE_CLEANUP=remove_system

make_system() {
  chroot_unpack "$(chroot_image trixie "${SUITE_PACKAGES[@]}")" "$SYSTEM"
  chroot_mount "$SYSTEM"
  chmod 0700 "$SYSTEM/root"
  copy_checkout "$SOURCE_DIR" "$SYSTEM/root/tandry"
  # shellcheck disable=SC2016 # a dpkg-query field, not a shell variable
  echo "Qt there: $(chroot_run "$SYSTEM" dpkg-query -W -f '${Version}' libqt6core6t64)"
}

run_suite() { chroot_run "$SYSTEM" bash -lc 'cd ~/tandry && ./test.sh'; }

run_demo() {
  chroot_run "$SYSTEM" bash -lc 'cd ~/tandry && ./tools/tandry/run-demo.sh --size 64M'
}

main() {
  step "fresh Debian 13 with the build packages" make_system
  step "./tools/tandry/run-demo.sh in Debian 13" run_demo
  step "./test.sh in Debian 13" run_suite
  total_time "Debian 13 stage"
}

main
