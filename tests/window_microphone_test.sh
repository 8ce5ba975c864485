#!/usr/bin/env bash
# Dictation in the real window under a virtual display: a click on the composer's microphone
# button must be allowed by the window (and only for our own page), a stream must start
# from a real capture device, and what the stand-in whisper-cli "hears" must land in the
# composer. The microphone is a sound server of the test's own (PulseAudio, a sine tone as
# its only source and a null sink for the page's audio graph); the window is driven with
# xdotool and read back through screenshots, its log and the clipboard.
set -euo pipefail
bin="$1"
fakes=$(cd "$2" && pwd)
out="${3:-artifacts}"
mkdir -p "$out"
tmp=$(mktemp -d)
pulse_pid=""
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT
said="the breath was steady after the first ten minutes"
rm -f "$out"/window-microphone-*.png "$out/window-microphone-stderr.txt"

# The companion ready (stand-in engine and weights), so the composer shows; voice input
# ready through DOVAREN_WHISPER_DIR, with a whisper-cli that keeps a copy of the clip it is
# given before handing over to the stand-in.
mkdir -p "$tmp/config" "$tmp/cache" "$tmp/home" "$tmp/engine" "$tmp/whisper/bin" "$tmp/whisper/models" "$tmp/run"
chmod 700 "$tmp/run"
cp "$fakes/fake-llama-server" "$tmp/engine/llama-server"
echo "GGUF stand-in weights" > "$tmp/home/companion.gguf"
truncate -s 31M "$tmp/whisper/models/ggml-small-q5_1.bin"
cat > "$tmp/whisper/bin/whisper-cli" <<EOF
#!/bin/sh
cp "\$4" "$tmp/clip.wav"
exec "$fakes/whisper-cli" "\$@"
EOF
chmod 755 "$tmp/whisper/bin/whisper-cli"
export DOVAREN_CONFIG_DIR="$tmp/config" XDG_CACHE_HOME="$tmp/cache" HALVORINE_HOME="$tmp/home" \
  HALVORINE_BIN_DIR="$tmp/engine" DOVAREN_GGUF="$tmp/home/companion.gguf" HALVORINE_NO_UPDATE_CHECK=1 \
  DOVAREN_WHISPER_DIR="$tmp/whisper" FAKE_WHISPER_TEXT="$said" FAKE_WHISPER_LOG="$tmp/whisper-run.json" \
  DOVAREN_DEBUG=1 XDG_RUNTIME_DIR="$tmp/run"
# WebKit's process sandbox cannot start as root inside a container; the test machine runs as root.
if [ "$(id -u)" = 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi

# The sound server: its socket in a folder only we can open.
pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --log-target=stderr \
  -L "module-native-protocol-unix socket=$tmp/run/pulse.sock auth-anonymous=1" \
  -L "module-null-sink sink_name=speakers" \
  -L "module-sine-source source_name=microphone rate=48000 frequency=440" 2> "$tmp/pulse.log" &
pulse_pid=$!
export PULSE_SERVER="unix:$tmp/run/pulse.sock"
for i in $(seq 1 40); do pactl info >/dev/null 2>&1 && break; sleep 0.25; done
pactl set-default-source microphone
pactl set-default-sink speakers

rc=0
xvfb-run -a -s "-screen 0 1440x960x24" bash -c '
  set -e
  bin="$1" out="$2" tmp="$3"
  log="$out/window-microphone-stderr.txt"
  "$bin" 2> "$log" & pid=$!
  trap "kill -TERM $pid 2>/dev/null; wait $pid" EXIT
  step() { echo "$1" > "$tmp/step"; }
  waitFor() {  # waitFor <tries of 0.25 s> <command...>
    local n=$1; shift
    for i in $(seq 1 "$n"); do "$@" && return 0; sleep 0.25; done
    return 1
  }
  step "the window did not open"
  waitFor 240 grep -qs "interface loaded" "$log"
  win=$(xdotool search --onlyvisible --name "^dovaren\$" | head -1)
  [ -n "$win" ]
  # The companion view has drawn itself once its colours stop changing.
  previous=0
  for i in $(seq 1 120); do
    sleep 0.25
    colours=$(import -window "$win" png:- | convert - -format %k info:)
    [ "$colours" -gt 20 ] && [ "$colours" = "$previous" ] && break
    previous=$colours
  done
  import -window "$win" "$out/window-microphone-ready.png"

  # The microphone button sits at the right of the composer, left of "Send"; while it
  # records, "Done" takes its place.
  step "the window did not allow the page to use the microphone"
  xdotool mousemove --window "$win" 1034 859 click 1
  waitFor 80 grep -qs "a permission request" "$log"
  # The sound server hands the page its microphone; its first sound reaches the page a
  # second or two later (on a busy machine, four or five), and the page records from
  # there. Then a few seconds of it.
  step "the sound server never gave the page its microphone"
  waitFor 80 sh -c "pactl list short source-outputs | grep -q ."
  sleep 8
  import -window "$win" "$out/window-microphone-recording.png"
  step "the recording did not end with Done, or whisper-cli was not run"
  xdotool mousemove --window "$win" 1023 859 click 1
  waitFor 80 test -s "$tmp/whisper-run.json"

  # Copy what the composer holds (the keys go to the window under the pointer: there is no
  # window manager to give it the focus).
  step "the transcript did not reach the composer"
  copied() {
    xdotool mousemove --window "$win" 814 800 click 1 key ctrl+a ctrl+c
    xclip -o -selection clipboard > "$tmp/composer.txt" 2>/dev/null && [ -s "$tmp/composer.txt" ]
  }
  waitFor 40 copied
  xdotool key End
  sleep 0.5
  import -window "$win" "$out/window-microphone-dictated.png"
  step "done"
' bash "$bin" "$out" "$tmp" || rc=$?

failed=0
step=$(cat "$tmp/step" 2>/dev/null || echo "the virtual display did not start")
[ "$step" = done ] || { echo "$step (exit status $rc)"; failed=1; }
log="$out/window-microphone-stderr.txt"
grep -h "a permission request" "$log" || true

# The window allowed our page the microphone, and nothing else was asked or allowed.
origin="http://$(cat "$tmp/cache/dovaren/webview/host" 2>/dev/null):$(cat "$tmp/cache/dovaren/webview/port" 2>/dev/null)"
grep "a permission request" "$log" > "$tmp/permissions.txt" || true
if ! grep -q "^dovaren: allowed a permission request from $origin/[^ ]* (microphone)\$" "$tmp/permissions.txt"; then
  echo "the microphone was not allowed for our page ($origin)"; failed=1
fi
if grep -v "^dovaren: allowed a permission request from $origin/[^ ]* (microphone)\$" "$tmp/permissions.txt"; then
  echo "unexpected permission decisions (above)"; failed=1
fi

# The clip whisper-cli was given came from the capture device: 16 kHz mono, more than a
# second long, and carrying the sound server's tone.
if [ -s "$tmp/clip.wav" ]; then
  python3 - "$tmp/clip.wav" <<'EOF' || failed=1
import array, math, sys, wave
w = wave.open(sys.argv[1])
rate, channels, frames = w.getframerate(), w.getnchannels(), w.getnframes()
samples = array.array("h", w.readframes(frames))
loud = 0
for i in range(0, len(samples) - 1600, 1600):
    window = samples[i:i + 1600]
    if math.sqrt(sum(x * x for x in window) / len(window)) / 32768 > 0.05:
        loud += 1
print(f"clip: {rate} Hz, {channels} channel(s), {frames / rate:.2f} s, {loud / 10:.1f} s of tone")
ok = rate == 16000 and channels == 1 and frames > rate and loud >= 2
if not ok:
    print("the clip is not a recording of the microphone's tone")
sys.exit(0 if ok else 1)
EOF
else
  echo "whisper-cli was given no clip"; failed=1
fi

composer=$(cat "$tmp/composer.txt" 2>/dev/null || true)
echo "composer: $composer"
[ "$composer" = "$said" ] || { echo "the composer does not hold the transcript"; failed=1; }
[ "$failed" = 0 ] || exit 1
echo "window microphone test passed"
