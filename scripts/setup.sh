#!/bin/bash
# Installs what building and testing brannok-vexa needs on Debian 12; quick when all
# is already there. Run as root. Never installs gcc-multilib (it conflicts with the
# cross compilers).
set -euo pipefail

packages=(cmake make ninja-build python3 qemu-user g++-powerpc64-linux-gnu gcc-i686-linux-gnu
          g++-i686-linux-gnu googletest ccache util-linux diffutils gdb)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" != 0 ]; then
    echo "setup: run as root to install packages" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The x86 world of Debian's i386 packages: the execve programs' shell and the real software
# the tests run (fetched once; without it those tests fail naming this script).
scripts/make-world.sh "${BUILD:-build}" || echo "setup: the x86 world could not be fetched; run scripts/make-world.sh" >&2
