#!/usr/bin/env bash
# Sets up, builds and starts KALD, or runs every test.
#   ./build.sh          install what is missing, build, start KALD in demo mode in demo/
#   ./build.sh test     install what is missing, build, run every test
#   ./build.sh build    install what is missing, build only
set -euo pipefail
cd "$(dirname "$0")"
mode="${1:-run}"

packages=(cmake g++ ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

build_dir="${KALD_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

case "$mode" in
  test)
    cd "$build_dir"
    ctest --output-on-failure -j "$(nproc)" --timeout 120
    ;;
  build)
    ;;
  run)
    kald="$PWD/$build_dir/kald"
    cd demo
    exec "$kald" --demo
    ;;
  *)
    echo "usage: ./build.sh [run|test|build]" >&2
    exit 2
    ;;
esac
