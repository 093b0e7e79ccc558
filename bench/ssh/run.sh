#!/usr/bin/env bash
# Builds the SSH benchmark (Release) into build-bench/ and runs it: connect and
# log in, and `true` on an open session, against OpenSSH's ssh, directly and
# through the latency proxy (25 ms each way). The program starts its own sshd.
#   bench/ssh/run.sh [iterations [--stream-mib N] [--delay-ms MS]]
set -euo pipefail
cd "$(dirname "$0")/../.."
proxy="${LATENCY_PROXY:-$(pwd)/../shared/tools/latency-proxy}"
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DOLV_BUILD_BENCH=ON -DOLV_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench --target bench_ssh -j "${JOBS:-3}" >/dev/null
exec build-bench/bench/ssh/bench_ssh --proxy "$proxy" --iterations "${1:-15}" "${@:2}"
