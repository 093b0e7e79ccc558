#!/usr/bin/env bash
# Download, upload and listing through our SSH+SFTP code against OpenSSH's
# sftp (batch mode), on loopback and through a 25 ms latency proxy, all in
# one run against a private sshd. Prints one table.
#
#   bench/sftp/run.sh            (builds build-bench/ in Release when needed)
#   OLV_BENCH_BIN=path ... run.sh   use an existing olv_sftp_bench
#   OLV_BENCH_ARGS="--request-size 65536"   extra options for our program
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib.sh"
BIN=${OLV_BENCH_BIN:-$BUILD/bench/sftp/olv_sftp_bench}
RUNS=${OLV_BENCH_RUNS:-2}
EXTRA=${OLV_BENCH_ARGS:-}

bench_build olv_sftp_bench
bench_start_server sftp

mkdir -p "$WORK/remote/many" "$WORK/remote/empty" "$WORK/local"
head -c $((BIG_MIB * 1024 * 1024)) /dev/urandom >"$WORK/remote/big.bin"
(cd "$WORK/remote/many" && seq -f 'file%05g' 10000 | xargs touch)
BYTES=$(stat -c %s "$WORK/remote/big.bin")

openssh() { # port, batch commands
  printf '%s\n' "$2" | sftp -q -b - -i "$WORK/userkey" -P "$1" \
    -o UserKnownHostsFile="$WORK/known_hosts_openssh" -o StrictHostKeyChecking=no -o BatchMode=yes \
    "$USER_NAME@127.0.0.1" >/dev/null
}
ours() { # port, command...
  local port=$1; shift
  # shellcheck disable=SC2086
  "$BIN" --host 127.0.0.1 --port "$port" --user "$USER_NAME" --identity "$WORK/userkey" \
    --known-hosts "$WORK/known_hosts_ours" $EXTRA "$@"
}

best() { bench_timed "$RUNS" "$@"; }

ROWS=()
RSS=""
GAPS=()
measure() { # label, port
  local label=$1 port=$2 o u ob ub
  # Connection setup alone (a listing of an empty folder), subtracted below.
  ob=$(best openssh "$port" "ls -l $WORK/remote/empty")
  ub=$(best ours "$port" ls "$WORK/remote/empty")
  o=$(best openssh "$port" "get $WORK/remote/big.bin $WORK/local/openssh.bin")
  u=$(best ours "$port" get "$WORK/remote/big.bin" "$WORK/local/ours.bin")
  cmp -s "$WORK/remote/big.bin" "$WORK/local/openssh.bin" || { echo "OpenSSH's download differs" >&2; exit 1; }
  cmp -s "$WORK/remote/big.bin" "$WORK/local/ours.bin" || { echo "download differs" >&2; exit 1; }
  [ "$label" = loopback ] && RSS=$(awk '{ for (i = 1; i < NF; i++) if ($i == "rss") print $(i + 1) }' "$WORK/best.out")
  GAPS+=("$label: $(awk '{ for (i = 1; i < NF; i++) if ($i == "p99gap") print $(i + 1) }' "$WORK/best.out") ms")
  ROWS+=("download|$label|$o|$u|$ob|$ub|mb")
  o=$(best openssh "$port" "put $WORK/local/openssh.bin $WORK/remote/up-openssh.bin")
  u=$(best ours "$port" put "$WORK/local/ours.bin" "$WORK/remote/up-ours.bin")
  cmp -s "$WORK/remote/big.bin" "$WORK/remote/up-openssh.bin" || { echo "OpenSSH's upload differs" >&2; exit 1; }
  cmp -s "$WORK/remote/big.bin" "$WORK/remote/up-ours.bin" || { echo "upload differs" >&2; exit 1; }
  ROWS+=("upload|$label|$o|$u|$ob|$ub|mb")
  o=$(best openssh "$port" "ls -l $WORK/remote/many")
  u=$(best ours "$port" ls "$WORK/remote/many")
  ROWS+=("listing 10000|$label|$o|$u|$ob|$ub|-")
}

measure loopback "$PORT"
measure "proxy ${DELAY_MS}ms" "$PROXY_PORT"

printf '\n%-14s %-11s %10s %10s %11s %11s %9s %9s %8s\n' "operation" "link" "OpenSSH s" "ours s" "OpenSSH net" "ours net" "OpenSSH" "ours" "speed x"
for row in "${ROWS[@]}"; do
  IFS='|' read -r op link o u ob ub kind <<<"$row"
  on=$(awk -v t="$o" -v b="$ob" 'BEGIN { printf "%.3f", (t - b > 0.001 ? t - b : 0.001) }')
  un=$(awk -v t="$u" -v b="$ub" 'BEGIN { printf "%.3f", (t - b > 0.001 ? t - b : 0.001) }')
  if [ "$kind" = mb ]; then
    om=$(awk -v b="$BYTES" -v t="$on" 'BEGIN { printf "%.1f MB/s", b / 1e6 / t }')
    um=$(awk -v b="$BYTES" -v t="$un" 'BEGIN { printf "%.1f MB/s", b / 1e6 / t }')
  else
    om=-; um=-
  fi
  x=$(awk -v o="$on" -v u="$un" 'BEGIN { printf "%.2f", o / u }')
  printf '%-14s %-11s %10s %10s %11s %11s %9s %9s %8s\n' "$op" "$link" "$o" "$u" "$on" "$un" "${om% MB/s}" "${um% MB/s}" "$x"
done
echo
echo "file ${BIG_MIB} MiB; seconds are whole runs, best of $RUNS; net = minus the same tool's connect-and-list-an-empty-folder run"
echo "MB/s and speed x (OpenSSH net time / our net time) are from the net times"
echo "our peak RSS during the ${BIG_MIB} MiB download (loopback): ${RSS} MiB"
echo "99th-percentile gap of our 1 ms timer during the download: ${GAPS[*]}"
