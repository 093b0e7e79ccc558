#!/usr/bin/env bash
# Folders of many files through the transfer controller, against OpenSSH's
# `sftp` (put -r / get -r) and rclone (`rclone copy`, its defaults, over an
# on-the-fly sftp remote), uploads and downloads, on loopback and through the
# 25 ms latency proxy, against a private sshd. Two sets: 10 000 files of
# 4 KiB in 100 folders, and 1 000 files of 1 MiB in 10 folders. Prints a
# markdown table of whole-run times (each tool's login included) and ratios.
#
#   bench/smallfiles/run.sh                 (builds build-bench/ in Release when needed)
#   OLV_BENCH_BIN=path ... run.sh           use an existing olv_transfer_bench
#   OLV_SMALL_FILES=2000 OLV_BIG_FILES=200  fewer files (kept in 100 and 10 folders)
#   OLV_SMALLFILES_LINKS="loopback proxy"   which links to run
#   OLV_SMALLFILES_TOOLS="ours openssh rclone"
#
# rclone is Debian's package (`apt-get install rclone`); without it, its
# column says so and the rest runs.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/../.." && pwd)
. "$ROOT/bench/lib.sh"
BIN=${OLV_BENCH_BIN:-$BUILD/bench/transfer/olv_transfer_bench}
SMALL=${OLV_SMALL_FILES:-10000}
BIG=${OLV_BIG_FILES:-1000}
LINKS=${OLV_SMALLFILES_LINKS:-loopback proxy}
TOOLS=${OLV_SMALLFILES_TOOLS:-ours openssh rclone}
HAVE_RCLONE=1
command -v rclone >/dev/null || { HAVE_RCLONE=0; echo "rclone is not installed (apt-get install rclone): its column stays empty" >&2; }

bench_build olv_transfer_bench
bench_start_server smallfiles
LOAD_BEFORE=$(uptime | sed 's/.*load average: //')

export HOME="$WORK/home"
mkdir -p "$HOME/Downloads" "$WORK/local" "$WORK/remote"

# Sets: NAME FILES FOLDERS BYTES
make_set() {
  local dir=$1 files=$2 folders=$3 bytes=$4
  "$PYTHON" - "$dir" "$files" "$folders" "$bytes" <<'PY'
import os, sys
root, files, folders, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
per = max(1, files // folders)
for i in range(files):
    d = os.path.join(root, "dir%03d" % (i // per))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "file%05d.bin" % i), "wb") as f:
        f.write(os.urandom(size))
PY
}
SETS=("small $SMALL 100 4096" "big $BIG 10 1048576")

sftp_batch() { # port, command
  printf '%s\n' "$2" | sftp -q -b - -i "$WORK/userkey" -P "$1" \
    -o UserKnownHostsFile="$WORK/known_hosts_openssh" -o StrictHostKeyChecking=no -o BatchMode=yes \
    "$USER_NAME@127.0.0.1" >/dev/null
}
rclone_copy() { # port, from, to ("remote:" marks the server's side)
  local remote=":sftp,host=127.0.0.1,port=$1,user=$USER_NAME,key_file=$WORK/userkey,known_hosts_file=$WORK/known_hosts_openssh:"
  rclone copy --config /dev/null "${2/remote:/$remote}" "${3/remote:/$remote}" 2>"$WORK/rclone.err" \
    || { cat "$WORK/rclone.err" >&2; return 1; }
}
ours() { # port, get|put, from, to
  "$BIN" --host 127.0.0.1 --port "$1" --user "$USER_NAME" --identity "$WORK/userkey" \
    --known-hosts "$WORK/known_hosts_ours" --folders "$2" "$3" "$4"
}
same_tree() { # a, b: every file of a in b with the same bytes, and nothing more
  diff -r -q "$1" "$2" >/dev/null || { echo "$2 differs from $1" >&2; exit 1; }
}
timed() { bench_timed 1 "$@"; }

# OpenSSH's first connection records the host key.
sftp_batch "$PORT" "pwd"
ssh-keygen -R "[127.0.0.1]:$PROXY_PORT" -f "$WORK/known_hosts_openssh" >/dev/null 2>&1 || true
sed -n "s/^\[127.0.0.1\]:$PORT /[127.0.0.1]:$PROXY_PORT /p" "$WORK/known_hosts_openssh" >>"$WORK/known_hosts_openssh"

ROWS=()
for set in "${SETS[@]}"; do
  read -r name files folders bytes <<<"$set"
  src="$WORK/local/$name"
  make_set "$src" "$files" "$folders" "$bytes"
  cp -r "$src" "$WORK/remote/$name"
  for link in $LINKS; do
    port=$PORT
    [ "$link" = proxy ] && port=$PROXY_PORT
    label=$link
    [ "$link" = proxy ] && label="proxy ${DELAY_MS} ms"
    for dir in upload download; do
      o=-; r=-; u=-
      for tool in $TOOLS; do
        case "$tool/$dir" in
          ours/upload) u=$(timed ours "$port" put "$src" "$WORK/remote/ours-$name"); same_tree "$src" "$WORK/remote/ours-$name"; rm -rf "$WORK/remote/ours-$name" ;;
          ours/download) u=$(timed ours "$port" get "$WORK/remote/$name" "$HOME/Downloads/ours-$name"); same_tree "$src" "$HOME/Downloads/ours-$name"; rm -rf "$HOME/Downloads/ours-$name" ;;
          openssh/upload) o=$(timed sftp_batch "$port" "put -r $src $WORK/remote/openssh-$name"); same_tree "$src" "$WORK/remote/openssh-$name"; rm -rf "$WORK/remote/openssh-$name" ;;
          openssh/download) o=$(timed sftp_batch "$port" "get -r $WORK/remote/$name $WORK/local/openssh-$name"); same_tree "$src" "$WORK/local/openssh-$name"; rm -rf "$WORK/local/openssh-$name" ;;
          rclone/upload) [ "$HAVE_RCLONE" = 1 ] && { r=$(timed rclone_copy "$port" "$src" "remote:$WORK/remote/rclone-$name"); same_tree "$src" "$WORK/remote/rclone-$name"; rm -rf "$WORK/remote/rclone-$name"; } ;;
          rclone/download) [ "$HAVE_RCLONE" = 1 ] && { r=$(timed rclone_copy "$port" "remote:$WORK/remote/$name" "$WORK/local/rclone-$name"); same_tree "$src" "$WORK/local/rclone-$name"; rm -rf "$WORK/local/rclone-$name"; } ;;
        esac
      done
      ROWS+=("$files × $bytes B|$dir|$label|$o|$r|$u")
    done
  done
  rm -rf "$src" "$WORK/remote/$name"
done
LOAD_AFTER=$(uptime | sed 's/.*load average: //')

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (a == "-" || b == "-" || b + 0 == 0) print "–"; else printf "%.2f×", a / b }'; }
echo
echo "| files | direction | link | OpenSSH s | rclone s | ours s | ours ÷ OpenSSH (speed) | ours ÷ rclone (speed) |"
echo "|---|---|---|---:|---:|---:|---:|---:|"
for row in "${ROWS[@]}"; do
  IFS='|' read -r f d l o r u <<<"$row"
  echo "| $f | $d | $l | $o | $r | $u | $(ratio "$o" "$u") | $(ratio "$r" "$u") |"
done
echo
echo "whole runs, each tool's login included; one run each; files on $(df --output=fstype "$WORK" | tail -1) ($WORK);"
echo "ours: olv_transfer_bench --folders (one folder task through the transfer controller);"
echo "OpenSSH: sftp put -r / get -r; rclone $(rclone version 2>/dev/null | head -1 | awk '{print $2}'): rclone copy with its defaults."
echo "load average before: $LOAD_BEFORE; after: $LOAD_AFTER ($(nproc) cores)"
