#!/usr/bin/env bash
# Installs every Debian package that building and testing Kiv needs.
# A no-op when all of them are present; works as root or through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config clang-14 libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libssl-dev liblz4-dev libxxhash-dev
  libstb-dev libglfw3-dev libgl-dev xvfb
  libimgui-dev libgl1-mesa-dri xauth xdotool x11-xserver-utils xclip
  fonts-jetbrains-mono fonts-material-design-icons-iconfont python3-fonttools
  fonts-dejavu-core fonts-droid-fallback fonts-nanum
  unicode-data iproute2 clang-format
)

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
if [[ $(id -u) -ne 0 ]]; then sudo=(sudo); fi
echo "Installing: ${missing[*]}"
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
