#!/usr/bin/env bash
# Time from process start to the login window shown, on a prepared store.
# Usage: bench/startup.sh [runs]   (after a build; uses Xvfb when present)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-15}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cp -r "$root/assets" .
TIVORAN_ADMIN_PASSWORD=bench-startup "$root/build/bin/tivoran-setup" >/dev/null
export XDG_RUNTIME_DIR="$work/xdg"; mkdir -m 700 "$XDG_RUNTIME_DIR"

measure() {  # label, then the command prefix
  local label=$1; shift
  local inner=() wall=()
  for ((i = 0; i < runs; i++)); do
    local t0 t1 out
    t0=$(date +%s%N)
    out=$("$@" "$root/build/bin/bench_startup" 2>/dev/null | awk '/login_window_shown_ms/ {print $2}')
    t1=$(date +%s%N)
    inner+=("$out")
    wall+=("$(( (t1 - t0) / 1000000 ))")
  done
  printf '%s: main() to login window shown, median %s ms; whole process (start to exit), median %s ms\n' \
    "$label" "$(printf '%s\n' "${inner[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')" \
    "$(printf '%s\n' "${wall[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')"
}

QT_QPA_PLATFORM=offscreen measure "offscreen"
if command -v Xvfb >/dev/null; then
  Xvfb :97 -screen 0 1280x1024x24 >/dev/null 2>&1 &
  xvfb_pid=$!
  sleep 0.5
  DISPLAY=:97 QT_QPA_PLATFORM=xcb measure "xcb (Xvfb)"
  kill "$xvfb_pid"
fi
