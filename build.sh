#!/usr/bin/env bash
# Sets up, builds and starts KALD, or runs the tests.
#   ./build.sh          install what is missing, build, start KALD in demo mode in demo/
#   ./build.sh test     install what is missing, build, run every test; then every test again
#                       under AddressSanitizer with UndefinedBehaviorSanitizer and under
#                       ThreadSanitizer, and each fuzz target for KALD_FUZZ_SECONDS (60)
#   ./build.sh quick    install what is missing, build, run every test once
#   ./build.sh build    install what is missing, build only
#   ./build.sh deb      install what is missing, build, and make the Debian package
#                       build/kald_VERSION_ARCH.deb (packaging/)
set -euo pipefail
cd "$(dirname "$0")"
mode="${1:-run}"
case "$mode" in
  run | build | quick | test | deb) ;;
  *)
    echo "usage: ./build.sh [run|build|quick|test|deb]" >&2
    exit 2
    ;;
esac

packages=(cmake g++ ninja-build pkg-config libncurses-dev libgtest-dev libgmock-dev libbenchmark-dev libvterm-dev libcli11-dev libsqlite3-dev libssl-dev
          nettle-dev libicu-dev python3-pyte groff-base man-db libtomlplusplus-dev libgensio-dev ser2net
          libpq-dev postgresql nlohmann-json3-dev libsystemd-dev libcpp-httplib-dev chromium chromium-driver python3-selenium
          python3-serial lintian prometheus
          libmosquitto-dev mosquitto mosquitto-clients libcurl4-openssl-dev)
# The sanitizer builds and the fuzz targets: clang with libFuzzer and the sanitizers' runtimes,
# and the symbolizer that puts source lines into their reports. Debian 12's own clang (14)
# cannot build KALD: it lacks what std::source_location needs of the compiler.
sanitizer_packages=(clang-19 libclang-rt-19-dev llvm-19)
cxx_sanitized=clang++-19

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
updated=""
# install [apt-get option...] -- package...: installs those that are missing.
install() {
  local options=() missing=() p
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  ((${#missing[@]})) || return 0
  echo "Installing: ${missing[*]}"
  if [ -z "$updated" ]; then
    $sudo apt-get update -qq
    updated=1
  fi
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${options[@]}" "${missing[@]}"
}
install -- "${packages[@]}"
[ "$mode" != test ] || install --no-install-recommends -- "${sanitizer_packages[@]}"

build_dir="${KALD_BUILD_DIR:-build}"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build_dir" -j "$(nproc)"

absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }

# How long each part of the tests took, counted from the start.
stage_start=0
stage() {
  echo "== $1: $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}

# sanitized_suite DIR OPTION: builds everything with the sanitizer option in DIR and runs every
# test there. A report fails it, whichever process made it: a test's own, or one of the
# binaries the end-to-end tests start, whose output only their terminal sees.
sanitized_suite() {
  local dir reports status=0 suppressions="$PWD/tests/sanitizers/lsan.supp"
  dir="$(absolute "$1")"
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx_sanitized" \
    -D"$2"=ON -DKALD_BENCHMARKS=OFF >/dev/null
  cmake --build "$dir" -j "$(nproc)"
  stage "$2 build"
  reports="$dir/sanitizer-reports"
  rm -rf "$reports"
  mkdir -p "$reports"
  (
    cd "$dir"
    export ASAN_OPTIONS="detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$reports/ubsan"
    export LSAN_OPTIONS="suppressions=$suppressions"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$reports/tsan"
    ctest --output-on-failure -j "$(nproc)" --timeout 300
  ) || status=1
  if compgen -G "$reports/*" >/dev/null; then
    echo "Sanitizer reports in $reports:" >&2
    cat "$reports"/* >&2
    status=1
  fi
  stage "$2 tests"
  return $status
}

# fuzz_one TARGET: runs one fuzz target for its time from the seeds in fuzz/corpus/TARGET and
# what earlier runs found (kept in the build directory); an input that fails is kept in
# findings/ there.
fuzz_one() {
  local target="$1" work="$fuzz_dir/corpus/$1" log="$fuzz_dir/fuzz-$1.log"
  mkdir -p "$work" "$fuzz_dir/findings"
  if UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" "$fuzz_dir/fuzz/fuzz_$target" \
    -max_total_time="$fuzz_seconds" -timeout=20 -rss_limit_mb=2560 -max_len=4096 -print_final_stats=1 \
    -artifact_prefix="$fuzz_dir/findings/$target-" "$work" "$PWD/fuzz/corpus/$target" >"$log" 2>&1; then
    echo "fuzz_$target: $(grep -m1 -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$') runs," \
      "corpus $(find "$work" -type f | wc -l) inputs"
  else
    echo "fuzz_$target FAILED: the input is in $fuzz_dir/findings/; rerun it with" \
      "$fuzz_dir/fuzz/fuzz_$target FILE" >&2
    grep -v -E '^(#[0-9]+|INFO:|	NEW_FUNC)' "$log" | tail -n 60 >&2
    return 1
  fi
}

case "$mode" in
  quick | test)
    (cd "$build_dir" && ctest --output-on-failure -j "$(nproc)" --timeout 120)
    [ "$mode" = test ] || exit 0
    stage "install, build and tests"

    sanitized_suite "$build_dir-asan" KALD_ASAN
    sanitized_suite "$build_dir-tsan" KALD_TSAN

    fuzz_dir="$(absolute "$build_dir-fuzz")"
    fuzz_seconds="${KALD_FUZZ_SECONDS:-60}"
    cmake -S . -B "$fuzz_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$cxx_sanitized" \
      -DKALD_FUZZ=ON -DBUILD_TESTING=OFF -DKALD_BENCHMARKS=OFF >/dev/null
    cmake --build "$fuzz_dir" -j "$(nproc)" --target fuzzers
    stage "fuzz build"
    targets=()
    for source in fuzz/fuzz_*.cpp; do
      target="${source#fuzz/fuzz_}"
      targets+=("${target%.cpp}")
    done
    # As many at once as there are cores; each is one process.
    rm -rf "$fuzz_dir/status"
    mkdir -p "$fuzz_dir/status"
    for target in "${targets[@]}"; do
      while (($(jobs -rp | wc -l) >= $(nproc))); do wait -n || true; done
      (fuzz_one "$target" && touch "$fuzz_dir/status/$target") &
    done
    wait
    passed=$(find "$fuzz_dir/status" -type f | wc -l)
    stage "fuzzing, ${fuzz_seconds} s a target"
    echo "fuzzing: $passed passed, $((${#targets[@]} - passed)) failed"
    ((passed == ${#targets[@]}))
    ;;
  build) ;;
  deb) packaging/make_deb.sh "$build_dir" ;;
  run)
    kald="$PWD/$build_dir/kald"
    cd demo
    exec "$kald" --demo
    ;;
esac
