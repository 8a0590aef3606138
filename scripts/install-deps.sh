#!/usr/bin/env bash
# The one list of system packages the project builds, runs and tests with.
# Idempotent: installs only what is missing, so repeated runs cost a dpkg query.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git ccache
  clang libclang-rt-14-dev clang-tidy clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
  libbrotli-dev nlohmann-json3-dev libasio-dev libspdlog-dev libfmt-dev
  libcurl4-openssl-dev libssl-dev libsodium-dev
  libvips-dev libvips-tools libwebp-dev webp libstb-dev libxml2-dev libre2-dev libimage-exiftool-perl
  libsecret-1-dev libsimdjson-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth xclip x11-utils libxtst-dev openbox webkit2gtk-driver dbus dbus-x11 gnome-keyring libsecret-tools
  weston
  fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
  python3 python3-gi glib-networking openssl ca-certificates
  postgresql postgresql-contrib curl
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing system packages: ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
