#!/usr/bin/env bash
# Installs what the builds and tests need on a Debian 12 machine. Safe to run
# again: it skips the package step when everything is already there.
set -euo pipefail

pkgs=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev
      libgmock-dev libbenchmark-dev g++-mingw-w64-i686 mingw-w64-i686-dev
      mingw-w64-tools binutils-mingw-w64-i686 wine wine32 clang-format clang-tidy
      pulseaudio pulseaudio-utils tmux)
# The x64 build and its 64-bit Wine.
pkgs+=(g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev binutils-mingw-w64-x86-64 wine64)

missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$p")
done
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  missing+=(wine32)
fi
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO=sudo
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" wine32:i386 >/dev/null
