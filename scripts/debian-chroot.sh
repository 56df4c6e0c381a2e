# shellcheck shell=bash
# Fresh Debian systems for the CI stages, sourced by the stage scripts after
# `set -euo pipefail` and scripts/lib/common.sh: minimal systems made with
# `debootstrap --variant=minbase`, used as chroots that share the machine's
# System V objects, its processes and, through bind mounts, its /dev/shm and
# /tmp.
#
#   chroot_image RELEASE [PACKAGE...]  prints the path of a tarball of RELEASE
#                                      with PACKAGEs installed, made when missing
#   chroot_unpack TARBALL DIR          unpacks a fresh system into DIR
#   chroot_mount DIR [PATH...]         mounts /proc, /dev, /dev/pts, /dev/shm
#                                      and /tmp, and each PATH at its own path
#   chroot_run DIR COMMAND...          runs COMMAND as root in DIR, with the
#                                      environment of a fresh login
#   chroot_remove DIR                  unmounts everything under DIR, deletes it
#
# The tarballs live in ${XDG_CACHE_HOME:-$HOME/.cache}/tandry/, outside the
# checkout, named after the release and the package list, so that a changed
# list makes a new one. They are made from the archive that this machine's
# own apt sources name. Needs root.

readonly CHROOT_CACHE="${XDG_CACHE_HOME:-$HOME/.cache}/tandry"
readonly CHROOT_PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin

# The archive of this machine's own release, from its apt sources: the first
# binary entry whose suites name the release itself (not its -security or
# -updates suites).
host_mirror() {
  local codename uri=""
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  local deb822=(/etc/apt/sources.list.d/*.sources)
  if [ -e "${deb822[0]}" ]; then
    uri=$(awk -v suite="$codename" '
      BEGIN { RS = "" }
      {
        types = ""; uris = ""; suites = ""
        n = split($0, lines, "\n")
        for (i = 1; i <= n; i++) {
          if (lines[i] ~ /^Types:/) types = lines[i]
          else if (lines[i] ~ /^URIs:/) uris = lines[i]
          else if (lines[i] ~ /^Suites:/) suites = lines[i]
        }
        if (types ~ /[ \t]deb([ \t]|$)/ && (suites " ") ~ ("[ \t]" suite " ")) {
          sub(/^URIs:[ \t]*/, "", uris)
          split(uris, u, /[ \t]+/)
          print u[1]
          exit
        }
      }' "${deb822[@]}")
  fi
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk -v suite="$codename" '
      $1 == "deb" {
        i = 2
        if ($i ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
        if ($(i + 1) == suite) { print $i; exit }
      }' /etc/apt/sources.list)
  fi
  [ -n "$uri" ] || {
    echo "no apt source of this machine names its release $codename" >&2
    return 1
  }
  echo "$uri"
}

chroot_image() {
  local release=$1
  shift
  local id
  id=$(printf '%s\n' "$@" | sort -u | sha256sum | cut -c1-12)
  local tarball="$CHROOT_CACHE/debian-$release-minbase-$id.tar.gz"
  mkdir -p "$CHROOT_CACHE"
  # One maker at a time; a second stage waits for the first one's tarball.
  (
    flock 9
    [ -f "$tarball" ] || make_chroot_image "$release" "$tarball" "$@" >&2
  ) 9>"$tarball.lock"
  echo "$tarball"
}

make_chroot_image() {
  local release=$1 tarball=$2
  shift 2
  local mirror dir
  mirror=$(host_mirror)
  install_missing debootstrap
  dir=$(mktemp -d "$CHROOT_CACHE/make-$release.XXXXXX")
  # This runs in a subshell of its own, so the trap is its own too: a failed
  # step leaves nothing mounted or half made.
  CHROOT_MAKING=$dir
  trap 'chroot_remove "$CHROOT_MAKING"; rm -f "$CHROOT_TARBALL.part"' EXIT
  CHROOT_TARBALL=$tarball
  # The system's root folder, which every user must be able to pass through.
  chmod 755 "$dir"
  echo "making a minimal Debian $release in $dir"
  debootstrap --variant=minbase "$release" "$dir" "$mirror"
  # No service of an installed package starts inside the image.
  printf '#!/bin/sh\nexit 101\n' >"$dir/usr/sbin/policy-rc.d"
  chmod 755 "$dir/usr/sbin/policy-rc.d"
  if [ "$#" -gt 0 ]; then
    echo "installing into the image: $*"
    chroot_mount "$dir"
    cp /etc/resolv.conf "$dir/etc/resolv.conf"
    chroot_run "$dir" apt-get update -q
    chroot_run "$dir" env DEBIAN_FRONTEND=noninteractive \
      apt-get install -y -q "$@"
    chroot_unmount "$dir"
  fi
  # The downloaded packages, which the system no longer needs.
  rm -f "$dir"/var/cache/apt/archives/*.deb
  tar -C "$dir" --numeric-owner -czf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  chroot_remove "$dir"
  trap - EXIT
  echo "cached $tarball"
}

chroot_unpack() {
  local tarball=$1 dir=$2
  chroot_remove "$dir"
  mkdir -p "$dir"
  tar -C "$dir" --numeric-owner -xzf "$tarball"
  chmod 755 "$dir"
  cp /etc/resolv.conf "$dir/etc/resolv.conf"
}

bind_at_same_path() {
  local dir=$1 path=$2
  mkdir -p "$dir$path"
  mount --bind "$path" "$dir$path"
}

chroot_mount() {
  local dir=$1
  shift
  mount -t proc proc "$dir/proc"
  # /dev itself, then the file systems mounted below it on this machine.
  mount --bind /dev "$dir/dev"
  mount --bind /dev/pts "$dir/dev/pts"
  mount --bind /dev/shm "$dir/dev/shm"
  bind_at_same_path "$dir" /tmp
  local path
  for path in "$@"; do
    bind_at_same_path "$dir" "$path"
  done
}

# Mount points at or below DIR, deepest first.
mounts_below() {
  local dir
  dir=$(readlink -f "$1")
  findmnt -rn -o TARGET | awk -v d="$dir" 'index($0, d "/") == 1' | sort -r
}

chroot_unmount() {
  local dir=$1 target
  [ -d "$dir" ] || return 0
  while read -r target; do
    [ -n "$target" ] || continue
    umount "$target" 2>/dev/null || umount -l "$target"
  done < <(mounts_below "$dir")
}

chroot_remove() {
  local dir=$1
  [ -d "$dir" ] || return 0
  chroot_unmount "$dir"
  if [ -n "$(mounts_below "$dir")" ]; then
    echo "still mounted below $dir; not deleting it" >&2
    return 1
  fi
  rm -rf --one-file-system "$dir"
}

chroot_run() {
  local dir=$1
  shift
  chroot "$dir" /usr/bin/env -i HOME=/root PATH="$CHROOT_PATH" \
    TERM="${TERM:-dumb}" "$@"
}

# Copies the checkout's files, as git knows them (committed, changed or new,
# never ignored build folders), to DEST; from a tree without git, all of it
# but the build folders.
copy_checkout() {
  local source=$1 dest=$2
  mkdir -p "$dest"
  if git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$source" &&
      git ls-files -z --cached --others --exclude-standard |
      tar --null -T - --ignore-failed-read -cf -) | tar -C "$dest" -xf -
  else
    tar -C "$source" --exclude='./build*' -cf - . | tar -C "$dest" -xf -
  fi
}
