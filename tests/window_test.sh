#!/usr/bin/env bash
# Opens the real window under a virtual display, keeps a screenshot of what it shows, and
# checks that the interface drew itself and that the window closes cleanly on SIGTERM.
set -euo pipefail
bin="$1"
out="${2:-artifacts}"
mkdir -p "$out"
config=$(mktemp -d)
cache=$(mktemp -d)
trap 'rm -rf "$config" "$cache"' EXIT
export DOVAREN_CONFIG_DIR="$config" XDG_CACHE_HOME="$cache" DOVAREN_DEBUG=1
# WebKit's process sandbox cannot start as root inside a container; the test machine runs as root.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

xvfb-run -a -s "-screen 0 1440x960x24" bash -c '
  "$0" 2> >(tee "$1/window-stderr.txt" >&2) & pid=$!
  for i in $(seq 1 60); do
    sleep 0.5
    if xwininfo -root -tree 2>/dev/null | grep -q "\"dovaren\""; then break; fi
  done
  xwininfo -root -tree | grep "\"dovaren\"" | head -1 > "$1/window-info.txt" || true
  sleep 4
  import -window root "$1/window.png"
  kill -TERM $pid
  wait $pid
' "$bin" "$out"
rc=$?
info=$(cat "$out/window-info.txt")
echo "window: $info"
grep -h "interface loaded" "$out/window-stderr.txt" || true
case "$info" in *"1360x900"*) ;; *) echo "the window is not 1360x900"; exit 1 ;; esac
# A blank window has one or two colours; the interface's text brings many more.
colours=$(convert "$out/window.png" -crop 1360x900+0+0 -format %k info:)
echo "colours in the window: $colours"
[ "$colours" -gt 20 ] || { echo "the window shows nothing"; exit 1; }
[ "$rc" = 0 ] || { echo "the window did not close cleanly"; exit 1; }
echo "window test passed"
