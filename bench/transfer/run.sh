#!/usr/bin/env bash
# Three downloads and three uploads at once through the transfer controller,
# against three OpenSSH sftp processes in parallel, on loopback and through a
# 25 ms latency proxy, against a private sshd. Prints one table.
#
#   bench/transfer/run.sh          (builds build-bench/ in Release when needed)
#   OLV_BENCH_BIN=path ... run.sh  use an existing olv_transfer_bench
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib.sh"
BIN=${OLV_BENCH_BIN:-$BUILD/bench/transfer/olv_transfer_bench}
RUNS=${OLV_BENCH_RUNS:-1}

bench_build olv_transfer_bench
bench_start_server transfer

export HOME="$WORK/home"
mkdir -p "$WORK/remote" "$WORK/local" "$HOME/Downloads"
for i in 1 2 3; do head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$WORK/remote/big$i.bin"; done
BYTES=$((3 * BIG_MIB * 1024 * 1024))

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }'; }

openssh() { # port, batch commands
  printf '%s\n' "$2" | sftp -q -b - -i "$WORK/userkey" -P "$1" \
    -o UserKnownHostsFile="$WORK/known_hosts_openssh" -o StrictHostKeyChecking=no -o BatchMode=yes \
    "$USER_NAME@127.0.0.1" >/dev/null
}
openssh3() { # port, get|put: three sftp processes at once
  local port=$1 op=$2 pids=() i
  for i in 1 2 3; do
    if [ "$op" = get ]; then
      openssh "$port" "get $WORK/remote/big$i.bin $WORK/local/openssh$i.bin" &
    else
      openssh "$port" "put $WORK/local/openssh$i.bin $WORK/remote/up-openssh$i.bin" &
    fi
    pids+=($!)
  done
  for p in "${pids[@]}"; do wait "$p"; done
}
ours() { # port, get|put
  local port=$1 op=$2 args=() i
  for i in 1 2 3; do
    if [ "$op" = get ]; then
      args+=("$WORK/remote/big$i.bin" "$HOME/Downloads/ours$i.bin")
    else
      args+=("$HOME/Downloads/ours$i.bin" "$WORK/remote/up-ours$i.bin")
    fi
  done
  "$BIN" --host 127.0.0.1 --port "$port" --user "$USER_NAME" --identity "$WORK/userkey" \
    --known-hosts "$WORK/known_hosts_ours" "$op" "${args[@]}"
}

best() { # best wall-clock seconds of RUNS runs of a command
  local best_t="" t s
  for _ in $(seq "$RUNS"); do
    s=$(now)
    "$@" >"$WORK/last.out"
    t=$(since "$s")
    if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then
      best_t=$t
      cp "$WORK/last.out" "$WORK/best.out"
    fi
  done
  echo "$best_t"
}
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$WORK/best.out"; }

ROWS=()
measure() { # label, port
  local label=$1 port=$2 o u i
  o=$(best openssh3 "$port" get)
  u=$(best ours "$port" get)
  for i in 1 2 3; do cmp -s "$WORK/remote/big$i.bin" "$HOME/Downloads/ours$i.bin" || { echo "download $i differs" >&2; exit 1; }; done
  ROWS+=("3 downloads|$label|$o|$u|$(field rss)|$(field p99gap)")
  o=$(best openssh3 "$port" put)
  u=$(best ours "$port" put)
  for i in 1 2 3; do cmp -s "$WORK/remote/big$i.bin" "$WORK/remote/up-ours$i.bin" || { echo "upload $i differs" >&2; exit 1; }; done
  ROWS+=("3 uploads|$label|$o|$u|$(field rss)|$(field p99gap)")
}

measure loopback "$PORT"
measure "proxy ${DELAY_MS}ms" "$PROXY_PORT"

printf '\n%-12s %-11s %10s %8s %12s %10s %8s %9s %9s\n' "operation" "link" "OpenSSH s" "ours s" "OpenSSH MB/s" "ours MB/s" "speed x" "RSS MiB" "p99 gap"
for row in "${ROWS[@]}"; do
  IFS='|' read -r op link o u rss gap <<<"$row"
  om=$(awk -v b="$BYTES" -v t="$o" 'BEGIN { printf "%.1f", b / 1e6 / t }')
  um=$(awk -v b="$BYTES" -v t="$u" 'BEGIN { printf "%.1f", b / 1e6 / t }')
  x=$(awk -v o="$o" -v u="$u" 'BEGIN { printf "%.2f", o / u }')
  printf '%-12s %-11s %10s %8s %12s %10s %8s %9s %9s\n' "$op" "$link" "$o" "$u" "$om" "$um" "$x" "$rss" "${gap} ms"
done
echo
echo "3 files of ${BIG_MIB} MiB at once; aggregate MB/s; times are whole runs (connect included), best of $RUNS"
echo "speed x = OpenSSH time / our time; RSS = our peak resident memory; p99 gap = 99th percentile between ticks of a 1 ms timer"
