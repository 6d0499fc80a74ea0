#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the bundled example need.
# Quiet when everything is already there.
set -euo pipefail
packages=(
  cmake g++ make pkg-config
  zlib1g-dev libqpdf-dev qpdf lib3ds-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  fp-utils clang libclang-rt-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq || true
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
