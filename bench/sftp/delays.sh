#!/usr/bin/env bash
# One download and upload through our SSH+SFTP code against OpenSSH's sftp
# at several one-way delays of the latency proxy (0 = direct loopback), all
# in one run against a private sshd. Our download also runs with a fixed
# 2 MiB receive window, to show what following the link gains, and one
# download and one upload go through the transfer controller (queue, worker
# lane, the lane's own connection) as in the program, on a connection the
# lane opened before for a small untimed download. Prints one markdown
# table with the receive window and the round trip our client settled on.
# Files are 256 MiB at every delay (OLV_BENCH_LONG_MIB at 50 ms and more:
# OpenSSH's 2 MiB window gives about 10 MB/s at 100 ms, so that row takes a
# few minutes; a smaller file there mostly times our window's growth). Each
# cell is the best of three runs (OLV_BENCH_RUNS).
#
#   bench/sftp/delays.sh                      delays 0 1 5 25 100
#   OLV_BENCH_DELAYS="0 25" bench/sftp/delays.sh
#   OLV_BENCH_LONG_MIB=32 bench/sftp/delays.sh   file size at 50 ms and more
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib.sh"
BIN=${OLV_BENCH_BIN:-$BUILD/bench/sftp/olv_sftp_bench}
TRANSFER_BIN=${OLV_BENCH_TRANSFER_BIN:-$BUILD/bench/transfer/olv_transfer_bench}
DELAYS=${OLV_BENCH_DELAYS:-0 1 5 25 100}

bench_build olv_sftp_bench
[ -n "${OLV_BENCH_TRANSFER_BIN:-}" ] || OLV_BENCH_BIN="" bench_build olv_transfer_bench
bench_start_server sftp-delays

export HOME="$WORK/home" # the transfer controller downloads into ~/Downloads
mkdir -p "$WORK/remote/empty" "$WORK/local" "$HOME/Downloads"
LONG_MIB=${OLV_BENCH_LONG_MIB:-$BIG_MIB}
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$WORK/remote/big.bin"
head -c $((LONG_MIB * 1024 * 1024)) "$WORK/remote/big.bin" >"$WORK/remote/long.bin"
echo warm >"$WORK/remote/warm.txt"
LOAD_BEFORE=$(uptime | sed 's/.*load average: //')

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
RUNS=${OLV_BENCH_RUNS:-3}
timed() { bench_timed "$RUNS" "$@"; }
transfer() { # port, get|put, source, destination
  # a file already at the destination (the warm-up's lands in ~/Downloads)
  # would wait for an answer to "replace it?" that nobody gives
  rm -f "$4" "$HOME"/Downloads/warm*
  "$TRANSFER_BIN" --host 127.0.0.1 --port "$1" --user "$USER_NAME" --identity "$WORK/userkey" \
    --known-hosts "$WORK/known_hosts_ours" --warm "$WORK/remote/warm.txt" "$2" "$3" "$4"
}
field() { awk -v k="$1" '{ for (i = 1; i < NF; i++) if ($i == k) print $(i + 1) }' "$WORK/best.out"; }
mbs() { awk -v b="$BYTES" -v t="$1" -v s="$2" 'BEGIN { n = t - s; if (n < 0.001) n = 0.001; printf "%.1f", b / 1e6 / n }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f×", a / b }'; }

ROWS=()
for d in $DELAYS; do
  if [ "$d" = 0 ]; then port=$PORT; else port=$(bench_proxy "$d"); fi
  if [ "$d" -ge 50 ]; then file=long.bin; mib=$LONG_MIB; else file=big.bin; mib=$BIG_MIB; fi
  BYTES=$(stat -c %s "$WORK/remote/$file")
  # connection setup alone, subtracted from every figure
  os=$(timed openssh "$port" "ls -l $WORK/remote/empty")
  us=$(timed ours "$port" ls "$WORK/remote/empty")
  og=$(timed openssh "$port" "get $WORK/remote/$file $WORK/local/openssh.bin")
  ug=$(timed ours "$port" get "$WORK/remote/$file" "$WORK/local/ours.bin")
  window=$(field window); rtt=$(field rtt)
  cmp -s "$WORK/remote/$file" "$WORK/local/openssh.bin" || { echo "OpenSSH's download differs" >&2; exit 1; }
  cmp -s "$WORK/remote/$file" "$WORK/local/ours.bin" || { echo "download differs" >&2; exit 1; }
  uf=$(timed ours "$port" --fixed-window 2097152 get "$WORK/remote/$file" "$WORK/local/ours.bin")
  op=$(timed openssh "$port" "put $WORK/local/openssh.bin $WORK/remote/up-openssh.bin")
  up=$(timed ours "$port" put "$WORK/local/ours.bin" "$WORK/remote/up-ours.bin")
  cmp -s "$WORK/remote/$file" "$WORK/remote/up-openssh.bin" || { echo "OpenSSH's upload differs" >&2; exit 1; }
  cmp -s "$WORK/remote/$file" "$WORK/remote/up-ours.bin" || { echo "upload differs" >&2; exit 1; }
  # Through the transfer controller: its own figure, from the task queued to
  # its end, on the lane's connection opened before (as the other figures
  # are without their connection setup).
  timed transfer "$port" get "$WORK/remote/$file" "$HOME/Downloads/transfer.bin" >/dev/null
  tg=$(field seconds)
  cmp -s "$WORK/remote/$file" "$HOME/Downloads/transfer.bin" || { echo "transfer download differs" >&2; exit 1; }
  timed transfer "$port" put "$HOME/Downloads/transfer.bin" "$WORK/remote/up-transfer.bin" >/dev/null
  tp=$(field seconds)
  cmp -s "$WORK/remote/$file" "$WORK/remote/up-transfer.bin" || { echo "transfer upload differs" >&2; exit 1; }
  ogm=$(mbs "$og" "$os"); ugm=$(mbs "$ug" "$us"); ufm=$(mbs "$uf" "$us")
  opm=$(mbs "$op" "$os"); upm=$(mbs "$up" "$us")
  tgm=$(mbs "$tg" 0); tpm=$(mbs "$tp" 0)
  ROWS+=("| ${d} ms | $mib | $ogm | $ugm | $(ratio "$ugm" "$ogm") | $ufm | $(ratio "$ufm" "$ogm") | $tgm | $(ratio "$tgm" "$ogm") | $opm | $upm | $(ratio "$upm" "$opm") | $tpm | $(ratio "$tpm" "$opm") | $window | $rtt |")
  echo "${ROWS[-1]}" >&2
  rm -f "$WORK/remote/up-openssh.bin" "$WORK/remote/up-ours.bin" "$WORK/remote/up-transfer.bin"
done
LOAD_AFTER=$(uptime | sed 's/.*load average: //')

echo
echo "| one-way delay | MiB | download OpenSSH MB/s | ours MB/s | ours ÷ OpenSSH | ours, fixed 2 MiB window | fixed ÷ OpenSSH | through the transfer controller | controller ÷ OpenSSH | upload OpenSSH MB/s | ours MB/s | ours ÷ OpenSSH | through the transfer controller | controller ÷ OpenSSH | our window (bytes) | our least RTT ms |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
printf '%s\n' "${ROWS[@]}"
echo
echo "best of $RUNS runs per cell, files on $(df --output=fstype "$WORK" | tail -1); MB/s from the time minus the same tool's connect-and-list-an-empty-folder run;"
echo "transfer controller: olv_transfer_bench's own time from the task queued to its end, on the lane's connection opened before;"
echo "window: the receive window our client ended the download with; RTT: its least measured SFTP round trip."
echo "load average before: $LOAD_BEFORE; after: $LOAD_AFTER ($(nproc) cores)"
