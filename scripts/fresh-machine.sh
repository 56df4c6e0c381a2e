#!/usr/bin/env bash
# Tries the README's two commands, ./tools/tandry/run-demo.sh and ./test.sh,
# as a new user would on a fresh minimal Debian system (debootstrap
# --variant=minbase, used as a chroot):
#
#   scripts/fresh-machine.sh RELEASE root [BUILD_ROOT]
#       as root, with the checkout in /root/tandry (/root is mode 0700)
#   scripts/fresh-machine.sh RELEASE user [BUILD_ROOT]
#       as an ordinary user with sudo, the checkout in the user's home
#
# RELEASE is bookworm (Debian 12) or trixie (Debian 13). The system comes
# from a cached tarball (scripts/debian-chroot.sh) and is deleted at the end;
# the commands install what they need from the archive, as they would on a
# real machine. BUILD_ROOT defaults to ${TMPDIR:-/tmp}/tandry-fresh. Needs
# root (chroot, mounts).
set -euo pipefail

SOURCE_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
readonly SOURCE_DIR
readonly RELEASE=${1:?RELEASE (bookworm or trixie)}
readonly AS=${2:?root or user}
readonly BUILD_ROOT=${3:-${TMPDIR:-/tmp}/tandry-fresh}
readonly SYSTEM=$BUILD_ROOT/$RELEASE-$AS
readonly USER_NAME=tandrydev

# shellcheck source=lib/common.sh
source "$SOURCE_DIR/scripts/lib/common.sh"
# shellcheck source=debian-chroot.sh
source "$SOURCE_DIR/scripts/debian-chroot.sh"

remove_system() { chroot_remove "$SYSTEM"; }
STAGE_CLEANUP=remove_system

make_system() {
  chroot_unpack "$(chroot_image "$RELEASE")" "$SYSTEM"
  chroot_mount "$SYSTEM"
}

# What the machine's administrator did before handing it over: an account
# that may use sudo.
add_user() {
  chroot_run "$SYSTEM" apt-get update -q
  chroot_run "$SYSTEM" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q sudo
  chroot_run "$SYSTEM" useradd -m -s /bin/bash "$USER_NAME"
  echo "$USER_NAME ALL=(ALL) NOPASSWD: ALL" >"$SYSTEM/etc/sudoers.d/$USER_NAME"
  chmod 0440 "$SYSTEM/etc/sudoers.d/$USER_NAME"
}

readme_commands='cd ~/tandry && ./tools/tandry/run-demo.sh && ./test.sh'

run_as_root() {
  chmod 0700 "$SYSTEM/root"
  copy_checkout "$SOURCE_DIR" "$SYSTEM/root/tandry"
  chroot_run "$SYSTEM" bash -lc "$readme_commands"
}

run_as_user() {
  local home=$SYSTEM/home/$USER_NAME
  copy_checkout "$SOURCE_DIR" "$home/tandry"
  chroot_run "$SYSTEM" chown -R "$USER_NAME:" "/home/$USER_NAME/tandry"
  chroot_run "$SYSTEM" runuser -l "$USER_NAME" -c "$readme_commands"
}

main() {
  step "fresh Debian $RELEASE" make_system
  case "$AS" in
    root) step "README commands as root under /root" run_as_root ;;
    user)
      step "account with sudo" add_user
      step "README commands as $USER_NAME" run_as_user
      ;;
    *) echo "root or user, not $AS" >&2; exit 1 ;;
  esac
  total_time "fresh $RELEASE as $AS"
}

main
