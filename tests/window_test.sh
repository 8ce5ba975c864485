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
rm -f "$out/window-info.txt" "$out/window-colours.txt"

# Inside the display: wait for the window, then for the interface to have drawn itself and
# settled (a blank window has one or two colours; the interface's text brings many more, and
# two screenshots in a row with the same count mean the page has stopped changing), then
# close the window and hand back how it ended.
rc=0
xvfb-run -a -s "-screen 0 1440x960x24" bash -c '
  bin="$1" out="$2"
  "$bin" 2> >(tee "$out/window-stderr.txt" >&2) & pid=$!
  for i in $(seq 1 120); do
    if xwininfo -root -tree 2>/dev/null | grep -q "\"dovaren\""; then break; fi
    sleep 0.25
  done
  colours=0
  for i in $(seq 1 120); do
    sleep 0.25
    import -window root "$out/window.png"
    previous=$colours
    colours=$(convert "$out/window.png" -crop 1360x900+0+0 -format %k info:)
    if [ "$colours" -gt 20 ] && [ "$colours" = "$previous" ] && grep -qs "interface loaded" "$out/window-stderr.txt"; then break; fi
  done
  echo "$colours" > "$out/window-colours.txt"
  xwininfo -root -tree | grep "\"dovaren\"" | head -1 > "$out/window-info.txt" || true
  kill -TERM $pid
  wait $pid
' bash "$bin" "$out" || rc=$?

failed=0
info=$(cat "$out/window-info.txt" 2>/dev/null || true)
echo "window: $info"
grep -h "interface loaded" "$out/window-stderr.txt" || true
case "$info" in *"1360x900"*) ;; *) echo "the window is not 1360x900"; failed=1 ;; esac
colours=$(cat "$out/window-colours.txt" 2>/dev/null || echo 0)
echo "colours in the window: $colours"
[ "$colours" -gt 20 ] || { echo "the window shows nothing"; failed=1; }
[ "$rc" = 0 ] || { echo "the window did not close cleanly (exit status $rc)"; failed=1; }
# Without a graphics device (the test machine has none) the page is drawn without compositing.
if ! compgen -G "/dev/dri/renderD*" > /dev/null && ! compgen -G "/dev/dri/card*" > /dev/null &&
   [ -z "${WEBKIT_DISABLE_COMPOSITING_MODE+set}" ]; then
  grep -q "draws its page without compositing" "$out/window-stderr.txt" ||
    { echo "without a graphics device, the window still composites its page"; failed=1; }
fi
[ "$failed" = 0 ] || exit 1
echo "window test passed"
