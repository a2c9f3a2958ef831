#!/usr/bin/env bash
# Shows how much CPU KALD uses while it waits at the menu: it runs the real binary in a
# detached tmux session for a few seconds and reads its CPU time from /proc.
#   bench/idle_cpu.sh [build-dir] [seconds]
set -euo pipefail
build="${1:-build}"
seconds="${2:-10}"
kald="$(cd "$build" && pwd)/kald"
dir="$(mktemp -d)"
trap 'tmux kill-session -t kald-idle 2>/dev/null || true; rm -rf "$dir"' EXIT
printf '9600\r\n' >"$dir/XFRCNF.CNF"
tmux new-session -d -s kald-idle -x 80 -y 25 -c "$dir" "$kald"
sleep 1
pid="$(pgrep -n -f "^$kald\$")"
ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
hz="$(getconf CLK_TCK)"
start="$(ticks)"
sleep "$seconds"
end="$(ticks)"
awk -v t=$((end - start)) -v hz="$hz" -v s="$seconds" \
  'BEGIN { printf "kald at the idle menu: %.2f %% of one core over %d s\n", 100 * t / hz / s, s }'
