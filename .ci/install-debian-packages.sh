#!/bin/bash
# install-debian-packages.sh [APT-OPTION...] PACKAGE...
#
# Installs Debian's PACKAGEs, quietly, for the .ci/install-*.sh scripts. One
# named for i386 (wine32:i386) first adds that architecture to dpkg's.
# Options such as --no-install-recommends go to apt-get.
set -euo pipefail

packages=()
for word in "$@"; do
  [[ $word == -* ]] || packages+=("$word")
done
echo "Installing ${packages[*]}"
if [[ " ${packages[*]} " == *":i386 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "$@" >/dev/null
