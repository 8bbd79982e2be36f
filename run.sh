#!/usr/bin/env bash
# Builds the relay and starts it in the foreground on a local data directory (./data).
set -euo pipefail
cd "$(dirname "$(readlink -f "$0")")"

./tools/install-deps.sh

launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_BUILD_TESTS=OFF "${launcher[@]}"
cmake --build build/run -j "$(nproc)"

if [ ! -x build/run/relay/KIVRelay ]; then
  echo "run.sh: the relay program is not built yet (the service core has not landed); nothing to start." >&2
  exit 1
fi

export LANG=${LANG:-C.UTF-8}
export KIV_ROOT=${KIV_ROOT:-$PWD/data}
export KIV_LIBPATH=${KIV_LIBPATH:-$PWD/build/run/lib}
mkdir -p "$KIV_ROOT"
# The deployment masthead: made once from the development PKI unless the environment names one.
if [ -z "${KIVClientActionMastheadPath:-}" ]; then
  export KIVClientActionMastheadPath="$KIV_ROOT/actionsite.afxm"
  [ -f "$KIVClientActionMastheadPath" ] || tools/pki/make-dev-masthead.sh "$KIVClientActionMastheadPath"
fi
exec build/run/relay/KIVRelay -noservice "$@"
