#!/usr/bin/env bash
# Walking a server tree of 1 000 folders and 10 000 files: our parallel
# walker against OpenSSH's sftp (one "ls -l" per folder from a batch file,
# as an "ls -lR" would) and rclone lsl, on loopback and through a 25 ms
# latency proxy, in one run against a private sshd; then a compare of the
# tree with a local copy of it through the proxy. Prints one table.
#
#   bench/sftp/walk.sh            (builds build-bench/ in Release when needed)
#   OLV_BENCH_BIN=path ... walk.sh   use an existing olv_sftp_bench
# rclone is Debian's package (apt-get install rclone); without it its
# column says "-".
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib.sh"
BIN=${OLV_BENCH_BIN:-$BUILD/bench/sftp/olv_sftp_bench}
RUNS=${OLV_BENCH_RUNS:-2}

bench_build olv_sftp_bench
bench_start_server walk

TREE="$WORK/remote/tree"
"$PYTHON" - "$TREE" <<'PY'
import os, sys
root = sys.argv[1]
for a in range(10):
    for b in range(10):
        for c in range(10):
            d = os.path.join(root, "a%d" % a, "b%d" % b, "c%d" % c)
            os.makedirs(d)
            for f in range(10):
                with open(os.path.join(d, "f%d.txt" % f), "w") as out:
                    out.write("x" * (a + b + c + f))
PY
cp -a "$TREE" "$WORK/local-tree"
FOLDERS=$(find "$TREE" -type d | wc -l)
FILES=$(find "$TREE" -type f | wc -l)
find "$TREE" -type d | sed 's/^/ls -l /' >"$WORK/walk.batch"

openssh() { # port
  sftp -q -b "$WORK/walk.batch" -i "$WORK/userkey" -P "$1" \
    -o UserKnownHostsFile="$WORK/known_hosts_openssh" -o StrictHostKeyChecking=no -o BatchMode=yes \
    "$USER_NAME@127.0.0.1" >/dev/null
}
rclone_lsl() { # port
  RCLONE_CONFIG=/dev/null rclone lsl ":sftp,host=127.0.0.1,port=$1,user=$USER_NAME,key_file=$WORK/userkey,known_hosts_file=$WORK/known_hosts_rclone:$TREE" >/dev/null 2>&1
}
ours() { # port, command...
  local port=$1; shift
  "$BIN" --host 127.0.0.1 --port "$port" --user "$USER_NAME" --identity "$WORK/userkey" \
    --known-hosts "$WORK/known_hosts_ours" "$@"
}
: >"$WORK/known_hosts_rclone"
ssh-keyscan -p "$PORT" 127.0.0.1 2>/dev/null >>"$WORK/known_hosts_rclone" || true
# rclone looks the key up under the port it dials: the proxy's too
sed -n "s/^\[127.0.0.1\]:$PORT /[127.0.0.1]:$PROXY_PORT /p" "$WORK/known_hosts_rclone" >>"$WORK/known_hosts_rclone.proxy"
cat "$WORK/known_hosts_rclone.proxy" >>"$WORK/known_hosts_rclone"

best() { bench_timed "$RUNS" "$@"; }
have_rclone=0
command -v rclone >/dev/null && have_rclone=1

printf '\n%-10s %12s %12s %12s %10s %10s\n' "link" "OpenSSH s" "rclone s" "ours s" "vs OpenSSH" "vs rclone"
for link in loopback proxy; do
  port=$PORT
  [ "$link" = proxy ] && port=$PROXY_PORT
  o=$(best openssh "$port")
  r=-
  [ $have_rclone = 1 ] && r=$(best rclone_lsl "$port")
  u=$(best ours "$port" walk "$TREE")
  entries=$(awk '{ print $2 }' "$WORK/best.out")
  xo=$(awk -v o="$o" -v u="$u" 'BEGIN { printf "%.2f", o / u }')
  xr=-
  [ "$r" != - ] && xr=$(awk -v r="$r" -v u="$u" 'BEGIN { printf "%.2f", r / u }')
  label=$link
  [ "$link" = proxy ] && label="${DELAY_MS} ms"
  printf '%-10s %12s %12s %12s %10s %10s\n' "$label" "$o" "$r" "$u" "$xo" "$xr"
done
c=$(best ours "$PROXY_PORT" compare "$WORK/local-tree" "$TREE")
echo
echo "tree: $FOLDERS folders, $FILES files ($entries entries walked); seconds are whole runs (connection included), best of $RUNS"
echo "compare of the tree with a local copy through the ${DELAY_MS} ms proxy: $c s"
echo "load while measuring: $(cut -d' ' -f1-3 /proc/loadavg)"
