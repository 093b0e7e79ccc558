#!/bin/sh
# Runs the end-to-end story inside a private D-Bus session bus.
# usage: run.sh PROGRAM SCREENSHOT_DIR    (exit 77: skipped, saying why)
here=$(dirname "$0")
if [ ! -x /usr/bin/python3 ]; then
  echo "SKIP: /usr/bin/python3 is not installed (scripts/deps installs it)"; exit 77
fi
if ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "SKIP: dbus-run-session is not installed (package dbus; scripts/deps installs it)"; exit 77
fi
# Debian's python3 has the accessibility modules; another python on PATH may not.
exec dbus-run-session -- /usr/bin/python3 "$here/story.py" "$@"
