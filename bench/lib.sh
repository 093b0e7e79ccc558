# Shared set-up of the benchmark scripts; source it after setting ROOT.
#   bench_build TARGET         Release build of one benchmark unless OLV_BENCH_BIN is set
#   bench_start_server NAME    a scratch folder WORK, a private sshd on PORT and the
#                              latency proxy in front of it on PROXY_PORT; all is
#                              stopped and removed when the script exits. WORK is
#                              on /dev/shm when there is one (OLV_BENCH_TMP=/tmp to
#                              change): on a disk shared with other work, writing
#                              the downloaded files set the pace for both tools
#                              (about 90 MB/s here) instead of the network code.
#   bench_proxy DELAY_MS [MBIT] one more latency proxy in front of the sshd (with MBIT:
#                              also a link of that rate); prints its port
#   bench_timed RUNS CMD...    best wall-clock seconds of RUNS runs of CMD (a failed
#                              run stops the script); CMD's output of the best run
#                              in $WORK/best.out

BUILD=${OLV_BENCH_BUILD:-$ROOT/build-bench}
PROXY=${OLV_LATENCY_PROXY:-$ROOT/../shared/tools/latency-proxy}
[ -x "$PROXY" ] || PROXY=/work/shared/tools/latency-proxy
# The system's Python, for the proxy and the scripts' helpers: a python3
# first on PATH may be a shim that takes seconds to start under load.
PYTHON=/usr/bin/python3
DELAY_MS=${OLV_BENCH_DELAY_MS:-25}
BIG_MIB=${OLV_BENCH_BIG_MIB:-256}

bench_build() {
  if [ -z "${OLV_BENCH_BIN:-}" ]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLV_BUILD_TESTS=OFF -DOLV_BUILD_BENCH=ON >/dev/null
    ninja -C "$BUILD" -j"${OLV_BENCH_JOBS:-3}" "$1" >/dev/null
  fi
}

PIDS=()
bench_cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  # proxies started inside $(bench_proxy ...) are recorded in a file
  if [ -n "${WORK:-}" ] && [ -f "$WORK/proxy.pids" ]; then
    while read -r p; do kill "$p" 2>/dev/null || true; done <"$WORK/proxy.pids"
  fi
  [ -n "${WORK:-}" ] && rm -rf "$WORK"
}

bench_start_server() {
  local tmp=${OLV_BENCH_TMP:-/dev/shm}
  [ -d "$tmp" ] && [ -w "$tmp" ] || tmp=/tmp
  WORK=$(mktemp -d "$tmp/olv-$1-bench.XXXXXX")
  trap bench_cleanup EXIT

  USER_NAME=$(id -un)
  ssh-keygen -q -t ed25519 -N '' -f "$WORK/hostkey"
  ssh-keygen -q -t ed25519 -N '' -f "$WORK/userkey"
  cp "$WORK/userkey.pub" "$WORK/authorized_keys"
  chmod 600 "$WORK/authorized_keys"
  PORT=$("$PYTHON" -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  cat >"$WORK/sshd_config" <<CONF
Port $PORT
ListenAddress 127.0.0.1
HostKey $WORK/hostkey
PidFile $WORK/sshd.pid
AuthorizedKeysFile $WORK/authorized_keys
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PermitRootLogin prohibit-password
Subsystem sftp /usr/lib/openssh/sftp-server
# sshd starts the subsystem through the login shell, and bash run by sshd
# reads ~/.bashrc unless it is nested (SHLVL 1 or more): a .bashrc that runs
# other programs made each connection 1-2 s slower and its time vary by
# seconds, more than a whole download on loopback takes.
SetEnv SHLVL=1
CONF
  /usr/sbin/sshd -D -f "$WORK/sshd_config" -E "$WORK/sshd.log" &
  PIDS+=($!)
  for _ in $(seq 50); do
    "$PYTHON" -c "import socket; socket.create_connection(('127.0.0.1',$PORT)).close()" 2>/dev/null && break
    sleep 0.1
  done

  "$PYTHON" "$PROXY" --listen 127.0.0.1:0 --to "127.0.0.1:$PORT" --delay-ms "$DELAY_MS" --max-seconds 3600 \
    --port-file "$WORK/proxy.port" >/dev/null &
  PIDS+=($!)
  for _ in $(seq 50); do [ -s "$WORK/proxy.port" ] && break; sleep 0.1; done
  PROXY_PORT=$(cat "$WORK/proxy.port")
}

bench_proxy() {
  local file="$WORK/proxy-$1-${2:-0}.port" rate=()
  [ -n "${2:-}" ] && rate=(--rate-mbit "$2")
  "$PYTHON" "$PROXY" --listen 127.0.0.1:0 --to "127.0.0.1:$PORT" --delay-ms "$1" "${rate[@]}" --max-seconds 3600 \
    --port-file "$file" >/dev/null &
  echo $! >>"$WORK/proxy.pids"
  for _ in $(seq 50); do [ -s "$file" ] && break; sleep 0.1; done
  cat "$file"
}

now() { date +%s.%N; }
since() { awk -v s="$1" -v e="$(now)" 'BEGIN { printf "%.3f", e - s }'; }

bench_timed() {
  local runs=$1 best_t="" t s
  shift
  for _ in $(seq "$runs"); do
    s=$(now)
    # (exit, not return: this runs inside $(...), where set -e is off)
    "$@" >"$WORK/run.out" || { echo "failed: $*" >&2; exit 1; }
    t=$(since "$s")
    if [ -z "$best_t" ] || awk -v a="$t" -v b="$best_t" 'BEGIN { exit !(a < b) }'; then
      best_t=$t
      cp "$WORK/run.out" "$WORK/best.out"
    fi
  done
  echo "$best_t"
}
