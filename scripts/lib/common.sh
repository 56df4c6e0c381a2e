# shellcheck shell=bash
# What the project's shell scripts share. They source it after
# `set -euo pipefail`:
#
#   SUITE_PACKAGES              the Debian packages that the suite needs
#   install_missing PACKAGE...  installs those of the Debian packages that are
#                               not installed yet, through sudo unless run as
#                               root; NAME:i386 adds the i386 architecture;
#                               while another apt-get or dpkg holds the
#                               package manager's lock, it says so and waits
#                               (up to APT_LOCK_WAIT seconds, 600 unless set)
#   step NAME COMMAND...        runs COMMAND as the step NAME, printing
#                               "== NAME" before it and "== NAME: N s" after
#                               it, or "== NAME: failed after N s"
#   STEP_MARK="==="             what those lines begin with ("==" unless set)
#   STAGE_CLEANUP=function      run at exit, before a failed step is named
#   total_time NAME             prints "== NAME: N s", the time since the
#                               script sourced this file

# What ./test.sh installs to build and run the whole suite, and what the
# fresh systems of CI are made with, so that they need no archive to run it.
# shellcheck disable=SC2034 # used by the scripts that source this one
readonly SUITE_PACKAGES=(
  cmake
  ninja-build
  g++
  g++-multilib
  pkg-config
  qt6-base-dev
  libgtest-dev
  libssl-dev
  xorriso
  bash-completion
  strace
  python3-pytest
)

install_missing() {
  local package status missing=() sudo=()
  for package in "$@"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == *" ok installed" ]] || missing+=("$package")
  done
  [ "${#missing[@]}" -gt 0 ] || return 0
  echo "Installing: ${missing[*]}"
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  # 32-bit packages (Wine's 32-bit half, 32-bit Qt) come from the i386
  # architecture, which installs beside the machine's own.
  if [[ "${missing[*]}" == *:i386* ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
    "${sudo[@]}" dpkg --add-architecture i386
  fi
  apt_get_waiting "${sudo[@]}" -- update -qq
  apt_get_waiting "${sudo[@]}" -- install -y -qq "${missing[@]}"
}

# apt-get with the arguments after "--", run through the words before it
# (sudo, or nothing). dpkg's lock is waited for by apt itself
# (DPkg::Lock::Timeout), which prints "Waiting for cache lock"; the lock of
# the package lists, which `update` takes, it does not wait for, so a
# failure for a held lock is tried again, after saying so, until the time
# is up.
apt_get_waiting() {
  local runner=() output
  while [ "$1" != "--" ]; do
    runner+=("$1")
    shift
  done
  shift
  local limit=${APT_LOCK_WAIT:-600}
  local deadline=$(($(date +%s) + limit))
  while :; do
    # env passes the setting through sudo, which would drop it.
    if output=$("${runner[@]}" env DEBIAN_FRONTEND=noninteractive \
      apt-get -o DPkg::Lock::Timeout="$limit" "$@" 2>&1); then
      [ -z "$output" ] || printf '%s\n' "$output"
      return 0
    fi
    if [[ "$output" != *"Could not get lock"* ]] ||
      [ "$(date +%s)" -ge "$deadline" ]; then
      printf '%s\n' "$output" >&2
      return 1
    fi
    echo "apt-get $1: another apt-get or dpkg holds the package manager's" \
      "lock; waiting for it (up to ${limit} s in all)"
    sleep 5
  done
}

STAGE_START=$(date +%s)
STEP_MARK="=="
STAGE_CLEANUP=""
CURRENT_STEP=""
STEP_START=$STAGE_START

# Runs one step under set -e, so that its first failing command ends the
# script; the exit handler, set by the first step, then names the step.
step() {
  CURRENT_STEP=$1
  shift
  trap steps_on_exit EXIT
  STEP_START=$(date +%s)
  echo "$STEP_MARK $CURRENT_STEP"
  "$@"
  echo "$STEP_MARK $CURRENT_STEP: $(($(date +%s) - STEP_START)) s"
  CURRENT_STEP=""
}

steps_on_exit() {
  local status=$?
  [ -z "$STAGE_CLEANUP" ] || "$STAGE_CLEANUP" || true
  if [ "$status" != 0 ] && [ -n "$CURRENT_STEP" ]; then
    echo "$STEP_MARK $CURRENT_STEP: failed after $(($(date +%s) - STEP_START)) s"
  fi
  exit "$status"
}

total_time() {
  echo "$STEP_MARK $1: $(($(date +%s) - STAGE_START)) s"
}
