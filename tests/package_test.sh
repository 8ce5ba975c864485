#!/usr/bin/env bash
# Builds the Debian package from the build folder and checks it the way a user's system
# would meet it: its contents, its dependencies, its desktop entry and AppStream file, and
# the program unpacked from it starting and printing its launch address.
set -euo pipefail
build="$1"
src="$2"
work="$(mktemp -d)"
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

version="$(sed -n 's/^DOVAREN_VERSION:STRING=//p' "$build/CMakeCache.txt")"
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; fail "cpack"; }
deb="$(ls "$work"/out/dovaren_"$version"_*.deb)"
echo "built $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# Contents: the program, the menu entry, every icon size, the metadata and the credits.
dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
for f in /usr/bin/dovaren /usr/lib/dovaren/dovaren-window.so /usr/share/applications/org.dovaren.Dovaren.desktop \
         /usr/share/metainfo/org.dovaren.Dovaren.metainfo.xml /usr/share/doc/dovaren/copyright \
         /usr/share/icons/hicolor/scalable/apps/dovaren.svg; do
  grep -qx "$f" "$work/contents" || fail "$f is not in the package"
done
for size in 16 24 32 48 64 128 256 512; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/dovaren.png" "$work/contents" || fail "no ${size}px icon"
done

# Control fields: the libraries found by dpkg-shlibdeps and the programs it runs.
[ "$(dpkg-deb -f "$deb" Package)" = dovaren ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for lib in libc6 libcurl4 libssl3 libre2-9 libdeflate0 libwebkit2gtk-4.1-0 libgtk-3-0 xdg-utils; do
  grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
done
grep -q pkexec <<<"$(dpkg-deb -f "$deb" Recommends)" || fail "Recommends lacks pkexec"

dpkg -x "$deb" "$work/root"
desktop-file-validate "$work/root/usr/share/applications/org.dovaren.Dovaren.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net --pedantic "$work/root/usr/share/metainfo/org.dovaren.Dovaren.metainfo.xml" || fail "appstreamcli validate"
grep -q "CC0" "$work/root/usr/share/doc/dovaren/copyright" || fail "the translations' credit is missing"
for size in 16 256; do
  dims="$(file -b "$work/root/usr/share/icons/hicolor/${size}x${size}/apps/dovaren.png")"
  grep -q "$size x $size" <<<"$dims" || fail "icon ${size}: $dims"
done

# The unpacked program starts and prints its launch address.
mkdir -p "$work/home"
HOME="$work/home" XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
  HALVORINE_NO_UPDATE_CHECK=1 "$work/root/usr/bin/dovaren" --serve >"$work/serve.out" 2>"$work/serve.err" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^http://dv-[0-9a-f]*\.localhost:[0-9]*/' "$work/serve.out" && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
url="$(grep -m1 '^http://dv-[0-9a-f]*\.localhost:[0-9]*/' "$work/serve.out" || true)"
[ -n "$url" ] || { cat "$work/serve.err"; fail "dovaren --serve from the package printed no launch address"; }
echo "dovaren --serve from the package: $url"
# The program answers only to its own name under .localhost, which is loopback.
hostport="${url#http://}"
hostport="${hostport%%/*}"
code="$(curl -s -L --resolve "$hostport:127.0.0.1" -c "$work/jar" -b "$work/jar" -o "$work/page.html" -w '%{http_code}' "$url")"
[ "$code" = 200 ] && grep -q "<title>dovaren</title>" "$work/page.html" || fail "the launch address answered $code"
"$work/root/usr/bin/dovaren" --version | grep -qx "dovaren $version" || fail "--version"

# The server mode loads neither GTK nor WebKitGTK: the window's libraries are the window
# module's alone, and the program finds that module where the package puts it.
# (ldd's output is read whole first: grep -q stops at its first match, and with pipefail the
# writer's broken pipe would count as a failure.)
program_libs="$(ldd "$work/root/usr/bin/dovaren")"
module_libs="$(ldd "$work/root/usr/lib/dovaren/dovaren-window.so")"
grep -Eq 'libgtk-3|libwebkit2gtk' <<<"$program_libs" && fail "the program links the window's libraries"
grep -q 'libwebkit2gtk-4.1' <<<"$module_libs" || fail "the window module lacks WebKitGTK"
grep -Eq 'libgtk-3|libwebkit2gtk' "/proc/$server_pid/maps" && fail "dovaren --serve loaded the window's libraries"
# Without a display the window module is loaded and run, and says there is no display; with
# the module gone the program says so in its own words.
window_err="$(env -u DISPLAY -u WAYLAND_DISPLAY -u DOVAREN_CONFIG_DIR HOME="$work/home" XDG_CONFIG_HOME="$work/home/config2" \
  XDG_CACHE_HOME="$work/home/cache" "$work/root/usr/bin/dovaren" 2>&1 >/dev/null || true)"
grep -q "no display is available" <<<"$window_err" || fail "the packaged window module did not run: $window_err"
mv "$work/root/usr/lib/dovaren/dovaren-window.so" "$work/window.so"
window_err="$(env -u DISPLAY -u WAYLAND_DISPLAY -u DOVAREN_CONFIG_DIR HOME="$work/home" XDG_CONFIG_HOME="$work/home/config2" \
  XDG_CACHE_HOME="$work/home/cache" "$work/root/usr/bin/dovaren" 2>&1 >/dev/null || true)"
grep -q "^Error: the window module is missing (.*/usr/lib/dovaren/dovaren-window.so); run dovaren --serve$" <<<"$window_err" \
  || fail "a missing window module: $window_err"
echo "package ok"
