#!/bin/bash
# The x86 world: Debian's i386 libc6, busybox-static, dash, coreutils, base-passwd, python3
# (the interpreter and its standard library), procps (ps, top, pgrep), sysvinit-utils (pidof),
# e2fsprogs (lsattr, chattr), util-linux (blockdev, blkid), mount (losetup), ncurses-base
# (the terminal descriptions top reads even in batch mode, which every Debian has),
# iproute2 (ip, tc, ss) and iptables (the packet filters' legacy tools) with every i386
# package they depend on, unpacked with dpkg -x into
# BUILD/world-downloads (BUILD: the first argument, default build). bin/busybox is the execve
# programs' shell; the whole tree seeds the real-software tests' worlds. The tracers, Debian's
# strace and gdb-minimal, lie in trees of their own, BUILD/world-strace and BUILD/world-gdb:
# each holds what its package brings beyond the world (the package and the runtime libraries
# the world lacks), and only the tests that run it seed it after the world, so that the other
# tests copy no more. Quick when the trees are there (each records its package list). The
# package index and the downloads go through a private apt state, so the host's package
# configuration (its architectures included) stays as it is.
set -euo pipefail

build=${1:-build}
target="$build/world-downloads"
packages=(libc6 busybox-static dash coreutils base-passwd python3-minimal libpython3.11-stdlib procps sysvinit-utils
          e2fsprogs util-linux mount ncurses-base iproute2 iptables)
# Counted as installed, so that neither it nor what only it pulls in (perl, usrmerge: about
# 57 MB) is unpacked: only maintainer scripts, which never run here, need it.
assumed_installed=(init-system-helpers:all:1.65.2)
# The tracers' trees: NAME and the packages of BUILD/world-NAME.
tool_trees=("strace:strace" "gdb:gdb-minimal")
# What the tree was made of and how (a tree made another way is made again).
recipe="${packages[*]} +bytecode"
stamp="$target/.world-packages"
world_current=false
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "$recipe" ] && world_current=true
# A tool's tree is made again when the world or the tool's packages changed.
tool_recipe() { echo "${1#*:} beyond $recipe"; }
tool_target() { echo "$build/world-${1%%:*}"; }
tool_current() {
  local stamp="$(tool_target "$1")/.world-packages"
  [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$(tool_recipe "$1")" ]
}
stale_tools=()
for tool in "${tool_trees[@]}"; do
  tool_current "$tool" || stale_tools+=("$tool")
done
$world_current && [ ${#stale_tools[@]} -eq 0 ] && exit 0

mkdir -p "$build"
state=$(mktemp -d "$(realpath "$build")/world-make.XXXXXX")
trap 'rm -rf "$state"' EXIT
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
for entry in "${assumed_installed[@]}"; do
  IFS=: read -r name architecture version <<<"$entry"
  printf 'Package: %s\nStatus: install ok installed\nArchitecture: %s\nMulti-Arch: foreign\nVersion: %s\nMaintainer: none\nDescription: counted as installed\n\n' \
    "$name" "$architecture" "$version"
done >"$state/status"
apt_options=(-q -o APT::Sandbox::User=root -o APT::Architectures::=i386 -o APT::Architecture=i386 -o "Dir::State::Lists=$state/lists"
             -o "Dir::Cache=$state/cache" -o "Dir::State::status=$state/status")
echo "make-world: fetching the package index (i386)"
apt-get "${apt_options[@]}" update >/dev/null
# What an installation of the packages on an empty system would unpack: apt's resolver
# follows Depends and Pre-Depends, takes the first choice of each alternative (media-types,
# not mime-support and the perl it brings) and names the providers of virtual packages.
closure_of() {
  apt-get "${apt_options[@]}" --simulate --no-install-recommends install "$@" | awk '$1 == "Inst" { print $2 }' | sort -u
}
closure=$(closure_of "${packages[@]}")
[ -n "$closure" ] || { echo "make-world: apt named no packages to fetch" >&2; exit 1; }
# unpack TREE PACKAGE...: unpacks the packages' i386 builds into the directory TREE.
unpack() {
  local tree=$1 debs
  shift
  debs=$(mktemp -d "$state/debs.XXXXXX")
  (cd "$debs" && apt-get "${apt_options[@]}" download $(printf '%s:i386 ' "$@") >/dev/null 2>&1)
  for deb in "$debs"/*.deb; do
    dpkg -x "$deb" "$tree"
  done
  rm -rf "$debs"
}
# Documentation and translations are never read by the tests (they run in the C locale).
strip_documentation() {
  rm -rf "$1/usr/share/doc" "$1/usr/share/man" "$1/usr/share/info" "$1/usr/share/locale"
}

# The world itself.
make_world() {
  echo "make-world: fetching ${packages[*]} (i386) and their dependencies"
  tree="$state/tree"
  unpack "$tree" $closure
  # What base-passwd's installation writes: the users and groups the system starts with.
  cp "$tree/usr/share/base-passwd/passwd.master" "$tree/etc/passwd"
  cp "$tree/usr/share/base-passwd/group.master" "$tree/etc/group"
  strip_documentation "$tree"
  # Python's standard library compiled as the package's installation compiles it, so that no
  # test run compiles it again (every run would, interpreted, and could not keep the result):
  # the host's python3 writes the same bytecode when its version is the world's. Files that
  # do not compile on purpose (test fixtures of the library) are left as they are.
  world_python=$(basename "$(readlink -f "$tree/usr/bin/python3")")
  host_python=python$(python3 -c 'import sys; print("%d.%d" % sys.version_info[:2])')
  if [ "$world_python" = "$host_python" ]; then
    python3 -m compileall -qq -j 0 -d "/usr/lib/$world_python" "$tree/usr/lib/$world_python" || true
  else
    echo "make-world: the host has $host_python, the world $world_python: its modules stay uncompiled" >&2
  fi
  for required in bin/busybox bin/dash bin/ls lib/ld-linux.so.2 usr/bin/python3 usr/lib/python3.11/asyncio bin/ps usr/bin/top \
                  usr/bin/pgrep bin/pidof usr/bin/lsattr usr/bin/chattr sbin/blockdev sbin/blkid sbin/losetup \
                  lib/terminfo/d/dumb bin/ip bin/ss sbin/tc usr/sbin/iptables-legacy usr/sbin/ip6tables-legacy; do
    [ -e "$tree/$required" ] || { echo "make-world: the unpacked world lacks $required" >&2; exit 1; }
  done
  echo "$recipe" >"$tree/.world-packages"

  rm -rf "$target"
  mv "$tree" "$target"
  echo "make-world: $(echo $closure | wc -w) packages in $target"
}
$world_current || make_world

for tool in "${stale_tools[@]}"; do
  tool_packages=${tool#*:}
  echo "make-world: fetching $tool_packages (i386) and what it needs beyond the world"
  extra=$(comm -13 <(echo "$closure") <(closure_of "${packages[@]}" $tool_packages))
  [ -n "$extra" ] || { echo "make-world: apt named nothing for $tool_packages" >&2; exit 1; }
  tool_tree="$state/tool-tree"
  unpack "$tool_tree" $extra
  strip_documentation "$tool_tree"
  for program in $tool_packages; do
    [ -e "$tool_tree/usr/bin/${program%-minimal}" ] ||
      { echo "make-world: the unpacked $program lacks usr/bin/${program%-minimal}" >&2; exit 1; }
  done
  tool_recipe "$tool" >"$tool_tree/.world-packages"
  rm -rf "$(tool_target "$tool")"
  mv "$tool_tree" "$(tool_target "$tool")"
  echo "make-world: $(echo $extra | wc -w) packages in $(tool_target "$tool")"
done
