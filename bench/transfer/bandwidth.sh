#!/usr/bin/env bash
# A link of limited bandwidth: `latency-proxy --delay-ms 25 --rate-mbit 400`
# (50 MB/s) in front of a private sshd. One download and one upload through
# the transfer controller, OpenSSH's sftp beside each, then three of ours at
# once; each figure also as a share of the link's rate. Prints a markdown table.
#
#   bench/transfer/bandwidth.sh          (builds build-bench/ in Release when needed)
#   OLV_BENCH_BIN=path ... bandwidth.sh  use an existing olv_transfer_bench
#   OLV_BENCH_BIG_MIB=64 bandwidth.sh    smaller files (default 128 MiB here)
#   OLV_BENCH_RATE_MBIT=400 OLV_BENCH_DELAY_MS=25
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
OLV_BENCH_BIG_MIB=${OLV_BENCH_BIG_MIB:-128}
. "$ROOT/bench/lib.sh"
BIN=${OLV_BENCH_BIN:-$BUILD/bench/transfer/olv_transfer_bench}
RATE=${OLV_BENCH_RATE_MBIT:-400}

bench_build olv_transfer_bench
bench_start_server bandwidth
LINK=$(bench_proxy "$DELAY_MS" "$RATE")
LOAD_BEFORE=$(uptime | sed 's/.*load average: //')

export HOME="$WORK/home"
mkdir -p "$WORK/remote" "$WORK/local" "$HOME/Downloads"
for i in 1 2 3; do head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$WORK/remote/big$i.bin"; done
FILE_BYTES=$((BIG_MIB * 1024 * 1024))

openssh() { # get|put
  local cmd="get $WORK/remote/big1.bin $WORK/local/openssh1.bin"
  [ "$1" = put ] && cmd="put $WORK/local/openssh1.bin $WORK/remote/up-openssh1.bin"
  printf '%s\n' "$cmd" | sftp -q -b - -i "$WORK/userkey" -P "$LINK" \
    -o UserKnownHostsFile="$WORK/known_hosts_openssh" -o StrictHostKeyChecking=no -o BatchMode=yes \
    "$USER_NAME@127.0.0.1" >/dev/null
}
ours() { # get|put, n
  local args=() i
  for i in $(seq "$2"); do
    if [ "$1" = get ]; then args+=("$WORK/remote/big$i.bin" "$HOME/Downloads/ours$i.bin")
    else args+=("$HOME/Downloads/ours$i.bin" "$WORK/remote/up-ours$i.bin"); fi
  done
  "$BIN" --host 127.0.0.1 --port "$LINK" --user "$USER_NAME" --identity "$WORK/userkey" \
    --known-hosts "$WORK/known_hosts_ours" "$1" "${args[@]}"
}
check() { cmp -s "$1" "$2" || { echo "$2 differs from $1" >&2; exit 1; }; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$WORK/best.out"; }
share() { awk -v m="$1" -v r="$RATE" 'BEGIN { printf "%.0f %%", 100 * m * 8 / r }'; }

ROWS=()
t=$(bench_timed 1 openssh get); check "$WORK/remote/big1.bin" "$WORK/local/openssh1.bin"
o=$(awk -v b="$FILE_BYTES" -v t="$t" 'BEGIN { printf "%.1f", b / 1e6 / t }')
bench_timed 1 ours get 1 >/dev/null; check "$WORK/remote/big1.bin" "$HOME/Downloads/ours1.bin"
ROWS+=("1 download|$o ($(share "$o"))|$(field mbs) ($(share "$(field mbs)"))")
t=$(bench_timed 1 openssh put); check "$WORK/local/openssh1.bin" "$WORK/remote/up-openssh1.bin"
o=$(awk -v b="$FILE_BYTES" -v t="$t" 'BEGIN { printf "%.1f", b / 1e6 / t }')
bench_timed 1 ours put 1 >/dev/null; check "$WORK/remote/big1.bin" "$WORK/remote/up-ours1.bin"
ROWS+=("1 upload|$o ($(share "$o"))|$(field mbs) ($(share "$(field mbs)"))")
# the single copies' files are gone first: a file already at its
# destination would wait for an answer to "replace it?" that nobody gives
rm -f "$HOME/Downloads/ours1.bin"
bench_timed 1 ours get 3 >/dev/null
for i in 1 2 3; do check "$WORK/remote/big$i.bin" "$HOME/Downloads/ours$i.bin"; done
ROWS+=("3 downloads at once|–|$(field mbs) ($(share "$(field mbs)"))")
rm -f "$WORK/remote/up-ours1.bin"
bench_timed 1 ours put 3 >/dev/null
for i in 1 2 3; do check "$WORK/remote/big$i.bin" "$WORK/remote/up-ours$i.bin"; done
ROWS+=("3 uploads at once|–|$(field mbs) ($(share "$(field mbs)"))")
LOAD_AFTER=$(uptime | sed 's/.*load average: //')

echo
echo "| transfers | OpenSSH sftp MB/s (share of link) | ours MB/s (share of link) |"
echo "|---|---:|---:|"
for row in "${ROWS[@]}"; do
  IFS='|' read -r a b c <<<"$row"
  echo "| $a | $b | $c |"
done
echo
echo "link: latency-proxy --delay-ms $DELAY_MS --rate-mbit $RATE ($(awk -v r="$RATE" 'BEGIN { printf "%.0f", r / 8 }') MB/s); files of ${BIG_MIB} MiB;"
echo "whole runs with logins (OpenSSH: the whole sftp process; ours: first task queued to the last ended); one run each."
echo "load average before: $LOAD_BEFORE; after: $LOAD_AFTER ($(nproc) cores)"
