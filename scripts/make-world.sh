#!/bin/bash
# The x86 world's shell for the execve programs: bin/busybox of busybox-static:i386 (a
# static i386 busybox), fetched once into BUILD/world-downloads (BUILD: the first argument,
# default build). The package index and the download go through a private apt state, so
# the host's package configuration stays as it is.
set -euo pipefail

build=${1:-build}
target="$build/world-downloads"
[ -x "$target/bin/busybox" ] && exit 0

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"
apt_options=(-q -o APT::Sandbox::User=root -o APT::Architectures::=i386 -o APT::Architecture=i386 -o "Dir::State::Lists=$state/lists"
             -o "Dir::Cache=$state/cache" -o Dir::State::status=/dev/null)
echo "make-world: fetching busybox-static:i386"
apt-get "${apt_options[@]}" update >/dev/null
(cd "$state" && apt-get "${apt_options[@]}" download busybox-static:i386 >/dev/null 2>&1)
dpkg -x "$state"/busybox-static_*_i386.deb "$state/unpacked"
install -D -m 0755 "$state/unpacked/bin/busybox" "$target/bin/busybox"
