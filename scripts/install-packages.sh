#!/usr/bin/env bash
# Installs every Debian package Marketly needs to build, test and run.
# Skips apt-get entirely when all of them are already present.
set -euo pipefail

packages=(
    build-essential g++ cmake ninja-build pkg-config
    zlib1g-dev libicu-dev libzip-dev libfreexl-dev
    qt6-base-dev qt6-qpa-plugins libqt6printsupport6 libqt6network6
    libx11-dev fonts-dejavu-core
    libgtest-dev libgmock-dev libbenchmark-dev libssl-dev
    libsqlite3-dev strace unzip
    xvfb xauth
    poppler-utils fonts-liberation
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    sudo_cmd=""
    [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
    $sudo_cmd apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
