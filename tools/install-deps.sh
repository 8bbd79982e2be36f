#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (clang and its libFuzzer runtime for
# tests/fuzz/run.sh; sqlite3 and python3 with cryptography and asn1crypto for the tests that check our
# files and signatures against a second implementation; chromium, its driver and python3-selenium for the
# diagnostics page's browser test); a no-op when all are present.
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config
  libssl-dev libcurl4-openssl-dev libsqlite3-dev libxerces-c-dev libicu-dev zlib1g-dev
  libboost-dev libboost-regex-dev libgtest-dev libgmock-dev
  openssl curl ca-certificates git locales
  clang libclang-rt-14-dev
  sqlite3 python3 python3-cryptography python3-asn1crypto
  chromium chromium-driver python3-selenium
)

missing=()
for p in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${SUDO[@]}" apt-get update -q
  "${SUDO[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
