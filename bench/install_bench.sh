#!/usr/bin/env bash
# Benchmark: one whole installation of a 256 MiB signed setup program served on
# loopback, by `tarn-ipc install`, beside the same work done by hand with
# `curl -o`, `minisign -V` and running the program.
#
#   bench/install_bench.sh [BUILD_DIR] [RUNS]     (defaults: build, 5)
#
# Prints the median wall time and the peak RSS of each, and their ratio.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
size_mib=256

ipc="$build/tests/tarn-ipc-testkey"
keys="$build/test-release-key"
[[ -x $ipc && -f $keys/release.key ]] || { echo "build the tests first (cmake --build --preset default)"; exit 2; }
command -v minisign >/dev/null && [[ -x /usr/bin/time ]] || { echo "needs minisign and /usr/bin/time"; exit 2; }

work=$(mktemp -d)
server_pid=
cleanup() { [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT

# A setup program that installs the product and exits before its padding.
mkdir -p "$work/www" "$work/appdata"
{
  printf '#!/bin/sh\nmkdir -p "$LOCALAPPDATA/Tarn Studio" && : > "$LOCALAPPDATA/Tarn Studio/tarn-studio.exe"\nexit 0\n'
  head -c $((size_mib * 1024 * 1024 - 128)) /dev/urandom
} > "$work/www/setup.exe"
minisign -S -s "$keys/release.key" -m "$work/www/setup.exe" -x "$work/www/setup.exe.minisig" >/dev/null
signature=$(base64 -w0 "$work/www/setup.exe.minisig")

python3 -m http.server --bind 127.0.0.1 0 --directory "$work/www" > "$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
  port=$(sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server.log" | head -1)
  [[ -n $port ]] && break
  sleep 0.1
done
[[ -n ${port:-} ]] || { echo "server did not start"; exit 1; }
base="http://127.0.0.1:$port"
printf '{"version":"bench","platforms":{"windows-x86_64":{"url":"%s/setup.exe","signature":"%s"}}}' \
  "$base" "$signature" > "$work/www/latest.json"

export LOCALAPPDATA="$work/appdata" TMPDIR="$work" TARN_STUDIO_INSTALLER_MANIFEST="$base/latest.json"

# Runs a command under /usr/bin/time; prints "seconds kib".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" > /dev/null
  cat "$work/time"
}

by_hand() {
  curl -sS -o /dev/null "$base/latest.json"
  curl -sS -o "$work/hand-setup.exe" "$base/setup.exe"
  minisign -Vq -p "$keys/release.pub" -m "$work/hand-setup.exe" -x "$work/www/setup.exe.minisig"
  chmod +x "$work/hand-setup.exe" && "$work/hand-setup.exe" /S
  rm -f "$work/hand-setup.exe"
}
export -f by_hand
export work base keys

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

: > "$work/ipc" ; : > "$work/hand"
for _ in $(seq "$runs"); do
  measure "$ipc" install '{"launch":false}' >> "$work/ipc"
  measure bash -c by_hand >> "$work/hand"
done

ipc_time=$(cut -d' ' -f1 "$work/ipc" | median); ipc_rss=$(cut -d' ' -f2 "$work/ipc" | median)
hand_time=$(cut -d' ' -f1 "$work/hand" | median); hand_rss=$(cut -d' ' -f2 "$work/hand" | median)
echo "setup size:              $size_mib MiB, $runs runs, medians"
echo "tarn-ipc install:        ${ipc_time} s, peak RSS $((ipc_rss / 1024)) MiB"
echo "curl + minisign + run:   ${hand_time} s, peak RSS $((hand_rss / 1024)) MiB (largest process)"
awk -v a="$ipc_time" -v b="$hand_time" 'BEGIN {printf "time ratio:              %.2f (target <= 1.00)\n", a / b}'
echo "RSS over setup size:     $((ipc_rss / 1024 - size_mib)) MiB (target <= 64 MiB)"
