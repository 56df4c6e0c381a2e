# shellcheck shell=bash
# What the project's shell scripts share. They source it after
# `set -euo pipefail`:
#
#   install_missing PACKAGE...  installs those of the Debian packages that are
#                               not installed yet, through sudo unless run as
#                               root; NAME:i386 adds the i386 architecture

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
  "${sudo[@]}" apt-get update -qq
  # env passes the setting through sudo, which would drop it.
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq "${missing[@]}"
}
