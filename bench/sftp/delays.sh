#!/usr/bin/env bash
# One 256 MiB download and upload through our SSH+SFTP code against OpenSSH's
# sftp at several one-way delays of the latency proxy (0 = direct loopback),
# all in one run against a private sshd. Our download also runs with a fixed
# 2 MiB receive window, to show what following the link gains. Prints one
# table with the receive window and the round trip our client settled on.
#
#   bench/sftp/delays.sh                      delays 0 1 5 25 100
#   OLV_BENCH_DELAYS="0 25" bench/sftp/delays.sh
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib.sh"
BIN=${OLV_BENCH_BIN:-$BUILD/bench/sftp/olv_sftp_bench}
DELAYS=${OLV_BENCH_DELAYS:-0 1 5 25 100}

bench_build olv_sftp_bench
bench_start_server sftp-delays

mkdir -p "$WORK/remote/empty" "$WORK/local"
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$WORK/remote/big.bin"
BYTES=$(stat -c %s "$WORK/remote/big.bin")

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }'; }
openssh() { # port, batch command
  printf '%s\n' "$2" | sftp -q -b - -i "$WORK/userkey" -P "$1" \
    -o UserKnownHostsFile="$WORK/known_hosts_openssh" -o StrictHostKeyChecking=no -o BatchMode=yes \
    "$USER_NAME@127.0.0.1" >/dev/null
}
ours() { # port, command...
  local port=$1; shift
  "$BIN" --host 127.0.0.1 --port "$port" --user "$USER_NAME" --identity "$WORK/userkey" \
    --known-hosts "$WORK/known_hosts_ours" "$@"
}
timed() { local s; s=$(now); "$@" >"$WORK/last.out"; since "$s"; }
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$WORK/last.out"; }
mbs() { awk -v b="$BYTES" -v t="$1" -v s="$2" 'BEGIN { n = t - s; if (n < 0.001) n = 0.001; printf "%.1f", b / 1e6 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

printf '%-6s | %-28s | %-28s | %-20s\n' "" "download MB/s" "upload MB/s" "our choice"
printf '%-6s | %8s %8s %10s | %8s %8s %10s | %9s %9s\n' "delay" "OpenSSH" "ours" "fixed 2M" "OpenSSH" "ours" "x" "window" "rtt ms"
for d in $DELAYS; do
  if [ "$d" = 0 ]; then port=$PORT; else port=$(bench_proxy "$d"); fi
  # connection setup alone, subtracted from every figure
  os=$(timed openssh "$port" "ls -l $WORK/remote/empty")
  us=$(timed ours "$port" ls "$WORK/remote/empty")
  og=$(timed openssh "$port" "get $WORK/remote/big.bin $WORK/local/openssh.bin")
  ug=$(timed ours "$port" get "$WORK/remote/big.bin" "$WORK/local/ours.bin")
  window=$(field window); rtt=$(field rtt)
  cmp -s "$WORK/remote/big.bin" "$WORK/local/ours.bin" || { echo "download differs" >&2; exit 1; }
  uf=$(timed ours "$port" --fixed-window 2097152 get "$WORK/remote/big.bin" "$WORK/local/ours.bin")
  op=$(timed openssh "$port" "put $WORK/local/openssh.bin $WORK/remote/up-openssh.bin")
  up=$(timed ours "$port" put "$WORK/local/ours.bin" "$WORK/remote/up-ours.bin")
  cmp -s "$WORK/remote/big.bin" "$WORK/remote/up-ours.bin" || { echo "upload differs" >&2; exit 1; }
  ogm=$(mbs "$og" "$os"); ugm=$(mbs "$ug" "$us"); ufm=$(mbs "$uf" "$us")
  opm=$(mbs "$op" "$os"); upm=$(mbs "$up" "$us")
  printf '%-6s | %8s %8s %10s | %8s %8s %10s | %9s %9s   download x %s (fixed 2M x %s)\n' "${d}ms" \
    "$ogm" "$ugm" "$ufm" "$opm" "$upm" "$(ratio "$upm" "$opm")" "$window" "$rtt" \
    "$(ratio "$ugm" "$ogm")" "$(ratio "$ufm" "$ogm")"
  rm -f "$WORK/remote/up-openssh.bin" "$WORK/remote/up-ours.bin"
done
echo
echo "file ${BIG_MIB} MiB, one run per cell; MB/s from the time minus the same tool's connect-and-list-an-empty-folder run"
echo "window: the receive window our client ended the download with; rtt: its least measured SFTP round trip"
