#!/usr/bin/env bash
# The file panes with 100 000-entry folders under Xvfb (Release build in
# build-bench/): first rows, scrolling, timer gaps, unrelated updates.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
source "$ROOT/bench/lib.sh"
bench_build bench_panes
xvfb-run -a -s "-screen 0 1280x800x24" "$BUILD/bench/panes/bench_panes" "$@"
