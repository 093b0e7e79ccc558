#!/usr/bin/env bash
# A download larger than the 1 GiB after which a server built on Python's
# asyncssh rekeys (its default), through the program's SSH and SFTP code
# (olv_sftp_bench get), with OpenSSH's sftp on the same server for
# comparison. Such a server keeps sending data after its KEXINIT; the
# program's sessions rekey on their own well before (every 256 MiB) so that
# it never gets there. Prints whether each copy arrived whole and its time;
# a second run of ours with its own key exchanges off shows the failure
# they prevent (OLV_REKEY_SKIP_OFF=1 leaves it out).
#
#   bench/sftp/asyncssh_rekey.sh        (builds build-bench/ in Release when needed)
#   OLV_BENCH_BIN=path ... asyncssh_rekey.sh   use an existing olv_sftp_bench
#   OLV_REKEY_MIB=1126                  size of the file (default about 1.1 GiB)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib.sh"
WHO=${USER:-$(id -un)}
BIN=${OLV_BENCH_BIN:-$BUILD/bench/sftp/olv_sftp_bench}
MIB=${OLV_REKEY_MIB:-1126}

bench_build olv_sftp_bench
python3_bin=/usr/bin/python3
"$python3_bin" -c 'import asyncssh' 2>/dev/null || { echo "python3-asyncssh is missing (scripts/deps)" >&2; exit 1; }

BASE=${OLV_BENCH_TMP:-/dev/shm}
[ -d "$BASE" ] || BASE=/tmp
WORK=$(mktemp -d "$BASE/olv-rekey.XXXXXX")
SERVER_PID=
cleanup() {
  [ -n "$SERVER_PID" ] && kill "$SERVER_PID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

ssh-keygen -q -t ed25519 -N '' -f "$WORK/userkey"
cp "$WORK/userkey.pub" "$WORK/authorized_keys"
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$WORK/big.bin"
SUM=$(sha256sum <"$WORK/big.bin" | cut -d' ' -f1)

# The server prints its port, then serves until its standard input closes.
mkfifo "$WORK/stdin" "$WORK/stdout"
"$python3_bin" "$ROOT/tests/support/asyncssh_server.py" --host-key "$WORK/hostkey" \
  --authorized-keys "$WORK/authorized_keys" <"$WORK/stdin" >"$WORK/stdout" 2>"$WORK/server.log" &
SERVER_PID=$!
exec 7>"$WORK/stdin"
read -r _ PORT <"$WORK/stdout"

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.2f", e - s }'; }
check() { # file
  if [ "$(sha256sum <"$1" | cut -d' ' -f1)" = "$SUM" ]; then echo "whole"; else echo "NOT WHOLE ($(stat -c %s "$1") bytes)"; fi
}

printf '%-24s %-6s %8s  %s\n' tool MiB seconds result
olv() { # label, extra options
  local start
  start=$(now)
  if "$BIN" --port "$PORT" --user "$WHO" --identity "$WORK/userkey" --known-hosts "$WORK/known_hosts" $2 \
       get "$WORK/big.bin" "$WORK/olv.bin" >"$WORK/olv.out" 2>&1; then
    printf '%-24s %-6s %8s  %s\n' "$1" "$MIB" "$(since "$start")" "$(check "$WORK/olv.bin")"
  else
    printf '%-24s %-6s %8s  %s\n' "$1" "$MIB" "$(since "$start")" "FAILED after $(($(stat -c %s "$WORK/olv.bin" 2>/dev/null || echo 0) / 1048576)) MiB: $(tail -1 "$WORK/olv.out")"
  fi
  rm -f "$WORK/olv.bin"
}
olv olv_sftp_bench ""
# The same without the sessions' own key exchanges: what they prevent.
[ -n "${OLV_REKEY_SKIP_OFF:-}" ] || olv "olv_sftp_bench, own off" "--rekey-bytes 0"

start=$(now)
if printf 'get %s %s\n' "$WORK/big.bin" "$WORK/openssh.bin" |
     sftp -q -b - -i "$WORK/userkey" -P "$PORT" -o UserKnownHostsFile="$WORK/known_hosts_openssh" \
       -o StrictHostKeyChecking=no -o BatchMode=yes "$WHO@127.0.0.1" >"$WORK/openssh.out" 2>&1; then
  printf '%-24s %-6s %8s  %s\n' "openssh sftp" "$MIB" "$(since "$start")" "$(check "$WORK/openssh.bin")"
else
  printf '%-24s %-6s %8s  %s\n' "openssh sftp" "$MIB" "$(since "$start")" "FAILED: $(tail -1 "$WORK/openssh.out")"
fi
