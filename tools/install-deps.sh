#!/usr/bin/env bash
# Installs the Debian packages that are missing from one or both lists; a no-op when all are present.
#
#   tools/install-deps.sh relay        what building and running the relay needs (run.sh)
#   tools/install-deps.sh relay test   that and what the tests need besides (test.sh)
#   tools/install-deps.sh              both lists
#
# The relay's list: the compiler, CMake, Ninja and the libraries' headers; openssl for the development
# masthead run.sh makes, ca-certificates for the downloads' default CA bundle, curl to ask the relay.
# The tests' list: GoogleTest; ccache and pkg-config for rebuilds; clang and its libFuzzer runtime for
# tests/fuzz/run.sh; sqlite3 and python3 with cryptography and asn1crypto for the tests that check our
# files and signatures against a second implementation; chromium, its driver and python3-selenium for the
# diagnostics page's browser test; locales for the tests that switch locale; systemd for the check of the
# service unit (systemd-analyze); git for working on the tree.
set -euo pipefail

RELAY_PACKAGES=(
  build-essential cmake ninja-build
  libssl-dev libcurl4-openssl-dev libsqlite3-dev libxerces-c-dev libicu-dev zlib1g-dev
  libboost-dev libboost-regex-dev
  openssl ca-certificates curl
)
TEST_PACKAGES=(
  libgtest-dev libgmock-dev ccache pkg-config git locales
  clang libclang-rt-14-dev
  sqlite3 python3 python3-cryptography python3-asn1crypto
  chromium chromium-driver python3-selenium
  systemd
)

lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(relay test)
PACKAGES=()
for l in "${lists[@]}"; do
  case $l in
    relay) PACKAGES+=("${RELAY_PACKAGES[@]}") ;;
    test) PACKAGES+=("${TEST_PACKAGES[@]}") ;;
    *) echo "install-deps.sh: unknown list '$l' (relay or test)" >&2; exit 2 ;;
  esac
done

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
