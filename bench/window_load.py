#!/usr/bin/env python3
"""How fast the program's own window (WebKitGTK) comes up.

Opens the real window under a virtual display, several times, and prints the time from
launching the program to the header being painted, to the first screen (the companion's
composer) being usable and, with the Library tab clicked as soon as the header shows, to
the library's list of collections being usable. The times are the page's own: the marks
it makes at the first frame that shows each of them, which it writes to the console
(copied to the program's standard output) when the program runs with DOVAREN_DEBUG.
A benchmark, not a test:

    xvfb-run -a -s "-screen 0 1440x960x24" bench/window_load.py build/dovaren   (RUNS=n)
"""
import json
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

MARK = re.compile(r"dovaren: first screen (\{.*\})")


def launch(binary, cache, click_library):
    """One launch: the marks the page wrote, as milliseconds since the launch."""
    with tempfile.TemporaryDirectory() as config:
        env = dict(os.environ, DOVAREN_CONFIG_DIR=config, XDG_CACHE_HOME=cache, DOVAREN_DEBUG="1",
                   HALVORINE_NO_UPDATE_CHECK="1")
        if os.getuid() == 0:
            # WebKit's process sandbox cannot start as root inside a container.
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        started = time.time() * 1000
        child = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        marks, done = {}, threading.Event()
        want = {"dv:header", "dv:library" if click_library else "dv:companion"}

        def read():
            for line in child.stdout:
                m = MARK.search(line)
                if not m:
                    continue
                mark = json.loads(m.group(1))
                marks[mark["mark"]] = mark
                if mark["mark"] == "dv:header" and click_library and "libraryTab" in mark:
                    click(mark["libraryTab"])
                if want <= marks.keys():
                    done.set()

        threading.Thread(target=read, daemon=True).start()
        try:
            if not done.wait(90):
                raise SystemExit("the window wrote no first-screen marks (is DOVAREN_DEBUG honoured?)")
        finally:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(20)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        return {name: mark["at"] - started for name, mark in marks.items()}


def click(at):
    """Clicks a point of the page in the dovaren window."""
    found = subprocess.run(["xdotool", "search", "--name", "^dovaren$"], capture_output=True, text=True)
    ids = found.stdout.split()
    if not ids:
        return
    subprocess.run(["xdotool", "mousemove", "--window", ids[0], str(at["x"]), str(at["y"]), "click", "1"], check=False)


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dovaren")
    runs = int(os.environ.get("RUNS", "5"))
    rows = {}

    def note(name, ms):
        rows.setdefault(name, []).append(ms)

    # One cache folder across runs, as a user's: the view keeps the interface's files.
    with tempfile.TemporaryDirectory() as cache:
        for _ in range(runs):
            m = launch(binary, cache, click_library=True)
            note("launch → header painted", m["dv:header"])
            note("launch → library list usable (Library clicked)", m["dv:library"])
            m = launch(binary, cache, click_library=False)
            note("launch → companion usable", m["dv:companion"])
    load = " ".join(f"{l:.2f}" for l in os.getloadavg())
    print(f"interface start-up in the program's window (WebKitGTK, Xvfb), {runs} runs (ms); load average {load}")
    print(f"{'measure':<50}{'median':>7}{'min':>7}{'max':>7}")
    for name, values in rows.items():
        print(f"{name:<50}{statistics.median(values):>7.0f}{min(values):>7.0f}{max(values):>7.0f}")


if __name__ == "__main__":
    main()
