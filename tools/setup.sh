#!/usr/bin/env bash
# Installs on Debian 12 what the viewer needs, by need:
#   setup.sh             building and running it
#   setup.sh --headless  and the virtual X server the run command uses without a display
#   setup.sh --test      and everything the tests use
# Safe to run again: packages already there are left alone, and then nothing
# needs root.
set -euo pipefail

RUN_PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-qpa-plugins libgl-dev libxcb1-dev libwayland-dev
  libjpeg62-turbo-dev libpng-dev
  libuemf-dev
  fonts-dejavu-core fonts-liberation
)
HEADLESS_PACKAGES=(
  xvfb xdotool x11-utils imagemagick
)
TEST_PACKAGES=(
  libjpeg-turbo-progs
  libgtest-dev libgmock-dev libbenchmark-dev libx11-dev libxtst-dev
  libasan8 libubsan1 clang libclang-rt-14-dev clang-tidy clang-format
  desktop-file-utils appstream groff-base dpkg-dev file lintian
  openbox wmctrl xclip x11-xserver-utils xsettingsd
  sway grim wtype qt6-wayland libwayland-bin
)

wanted=("${RUN_PACKAGES[@]}")
case "${1:-}" in
  "") ;;
  --headless) wanted+=("${HEADLESS_PACKAGES[@]}") ;;
  --test) wanted+=("${HEADLESS_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *) echo "usage: setup.sh [--headless | --test]" >&2; exit 2 ;;
esac

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root() {
  if [ "$(id -u)" -eq 0 ]; then
    DEBIAN_FRONTEND=noninteractive "$@"
  else
    command -v sudo >/dev/null || { echo "setup.sh: not root and no sudo to install: ${missing[*]}" >&2; exit 1; }
    sudo env DEBIAN_FRONTEND=noninteractive "$@"
  fi
}
as_root apt-get update -qq
as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
