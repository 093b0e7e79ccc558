#!/usr/bin/env bash
# Transfers through the transfer controller (queue, executors, the worker's
# own connections) against OpenSSH's sftp: one transfer against one sftp
# process, three at once against three sftp processes in parallel, downloads
# and uploads, on loopback and through a 25 ms latency proxy, against a
# private sshd. While the three run, a 1 000-entry folder is listed on the
# browsing session, beside the same listing idle. Prints a markdown table.
# Our copies are timed twice: with each transfer's login on its own
# connection, and on connections opened before by small untimed downloads
# (the copies alone, as OpenSSH's figure is without its connection time).
#
#   bench/transfer/run.sh          (builds build-bench/ in Release when needed)
#   OLV_BENCH_BIN=path ... run.sh  use an existing olv_transfer_bench
#   OLV_BENCH_BIG_MIB=64 run.sh    smaller files
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib.sh"
BIN=${OLV_BENCH_BIN:-$BUILD/bench/transfer/olv_transfer_bench}
RUNS=${OLV_BENCH_RUNS:-3}

bench_build olv_transfer_bench
bench_start_server transfer
LOAD_BEFORE=$(uptime | sed 's/.*load average: //')

export HOME="$WORK/home"
mkdir -p "$WORK/remote/list" "$WORK/remote/empty" "$WORK/local" "$HOME/Downloads"
for i in 1 2 3; do head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$WORK/remote/big$i.bin"; done
(cd "$WORK/remote/list" && seq -f 'entry%04g' 1000 | xargs touch)
echo warm >"$WORK/remote/warm.txt"
FILE_BYTES=$((BIG_MIB * 1024 * 1024))

openssh() { # port, batch commands
  printf '%s\n' "$2" | sftp -q -b - -i "$WORK/userkey" -P "$1" \
    -o UserKnownHostsFile="$WORK/known_hosts_openssh" -o StrictHostKeyChecking=no -o BatchMode=yes \
    "$USER_NAME@127.0.0.1" >/dev/null
}
openssh_n() { # port, get|put, n: n sftp processes at once
  local port=$1 op=$2 n=$3 pids=() i
  for i in $(seq "$n"); do
    if [ "$op" = get ]; then
      openssh "$port" "get $WORK/remote/big$i.bin $WORK/local/openssh$i.bin" &
    else
      openssh "$port" "put $WORK/local/openssh$i.bin $WORK/remote/up-openssh$i.bin" &
    fi
    pids+=($!)
  done
  # Every process's status counts: a failed sftp must not pass for a fast one.
  local failed=0
  for p in "${pids[@]}"; do wait "$p" || failed=1; done
  return "$failed"
}
ours() { # port, get|put, n[, --warm]
  local port=$1 op=$2 n=$3 args=() i list=() warm=()
  [ "${4:-}" = --warm ] && warm=(--warm "$WORK/remote/warm.txt")
  for i in $(seq "$n"); do
    if [ "$op" = get ]; then
      args+=("$WORK/remote/big$i.bin" "$HOME/Downloads/ours$i.bin")
    else
      args+=("$HOME/Downloads/ours$i.bin" "$WORK/remote/up-ours$i.bin")
    fi
  done
  [ "$n" -gt 1 ] && list=(--list "$WORK/remote/list")
  "$BIN" --host 127.0.0.1 --port "$port" --user "$USER_NAME" --identity "$WORK/userkey" \
    --known-hosts "$WORK/known_hosts_ours" "${list[@]}" "${warm[@]}" "$op" "${args[@]}"
}

best() { bench_timed "$RUNS" "$@"; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$WORK/best.out"; }

ROWS=()
measure() { # label, port
  local label=$1 port=$2 o u i n os
  # Connection setup alone, taken off OpenSSH's figures (an empty folder:
  # listing the 1 000 entries would take more than the connection).
  os=$(best openssh "$port" "ls -l $WORK/remote/empty")
  for n in 1 3; do
    o=$(best openssh_n "$port" get "$n")
    for i in $(seq "$n"); do cmp -s "$WORK/remote/big$i.bin" "$WORK/local/openssh$i.bin" || { echo "OpenSSH's download $i differs" >&2; exit 1; }; done
    best ours "$port" get "$n" >/dev/null
    cold=$(field seconds)
    best ours "$port" get "$n" --warm >/dev/null
    for i in $(seq "$n"); do cmp -s "$WORK/remote/big$i.bin" "$HOME/Downloads/ours$i.bin" || { echo "download $i differs" >&2; exit 1; }; done
    ROWS+=("$n download|$label|$n|$o|$os|$(field seconds)|$cold|$(field rss)|$(field p99gap)|$(field listidle)|$(field listbusy)")
    # (OpenSSH uploads the copies it downloaded, we ours.)
    o=$(best openssh_n "$port" put "$n")
    for i in $(seq "$n"); do cmp -s "$WORK/local/openssh$i.bin" "$WORK/remote/up-openssh$i.bin" || { echo "OpenSSH's upload $i differs" >&2; exit 1; }; done
    rm -f "$WORK"/remote/up-openssh*.bin
    best ours "$port" put "$n" >/dev/null
    cold=$(field seconds)
    best ours "$port" put "$n" --warm >/dev/null
    for i in $(seq "$n"); do cmp -s "$WORK/remote/big$i.bin" "$WORK/remote/up-ours$i.bin" || { echo "upload $i differs" >&2; exit 1; }; done
    ROWS+=("$n upload|$label|$n|$o|$os|$(field seconds)|$cold|$(field rss)|$(field p99gap)|$(field listidle)|$(field listbusy)")
    rm -f "$WORK"/remote/up-*.bin
  done
}

measure loopback "$PORT"
measure "proxy ${DELAY_MS} ms" "$PROXY_PORT"
LOAD_AFTER=$(uptime | sed 's/.*load average: //')

echo
echo "| transfers | link | OpenSSH MB/s | ours MB/s | ours ÷ OpenSSH | ours with logins MB/s | with logins ÷ OpenSSH | our peak RSS MiB | UI 1 ms timer p99 gap | 1 000-entry listing idle / during |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|"
for row in "${ROWS[@]}"; do
  IFS='|' read -r op link n o os u cold rss gap li lb <<<"$row"
  bytes=$((n * FILE_BYTES))
  on=$(awk -v t="$o" -v b="$os" 'BEGIN { n = t - b; printf "%.3f", (n > 0.001 ? n : 0.001) }')
  om=$(awk -v b="$bytes" -v t="$on" 'BEGIN { printf "%.1f", b / 1e6 / t }')
  um=$(awk -v b="$bytes" -v t="$u" 'BEGIN { printf "%.1f", b / 1e6 / t }')
  x=$(awk -v o="$om" -v u="$um" 'BEGIN { printf "%.2f×", u / o }')
  cm=$(awk -v b="$bytes" -v t="$cold" 'BEGIN { printf "%.1f", b / 1e6 / t }')
  cx=$(awk -v o="$om" -v u="$cm" 'BEGIN { printf "%.2f×", u / o }')
  if [ "$n" -gt 1 ]; then listing="$li / $lb ms"; else listing="–"; fi
  echo "| $op | $link | $om | $um | $x | $cm | $cx | $rss | $gap ms | $listing |"
done
echo
echo "files of ${BIG_MIB} MiB on $(df --output=fstype "$WORK" | tail -1) ($WORK); aggregate MB/s; best of $RUNS runs each; OpenSSH: whole sftp runs minus one connect-and-list-an-empty-folder run,"
echo "ours: from the first task queued to the last one ended, over a browsing session connected before, on transfer"
echo "connections opened before (\"with logins\": each transfer logs in on its own connection within that time);"
echo "RSS, gap and listings are of the run on connections opened before."
echo "load average before: $LOAD_BEFORE; after: $LOAD_AFTER ($(nproc) cores)"
