#!/usr/bin/env bash
# The workspace window's speed under Xvfb (Release build in build-bench/):
# start-up to the first painted window (median of 10, beside an empty window
# of the same host for reference), and a theme switch with 50 tabs and 100
# saved connections.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/bench/lib.sh"
bench_build bench_startup
bench_build bench_theme
bench_build SFTP_Olvaran
RUNS=${1:-10}
# OLV_BENCH_OLD_APP_DIR: a folder with another build's libApp.so (an older
# main) to time beside this one.
OLD=${OLV_BENCH_OLD_APP_DIR:-}
xvfb-run -a -s "-screen 0 1280x800x24" bash -c "
  '$BUILD/bench/workspace/bench_startup' $RUNS --empty
  '$BUILD/bench/workspace/bench_startup' $RUNS
  if [ -n '$OLD' ]; then '$BUILD/bench/workspace/bench_startup' $RUNS --app-dir '$OLD'; fi
  '$BUILD/bench/workspace/bench_theme'
"
