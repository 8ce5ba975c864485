#!/usr/bin/env python3
"""How fast the program's own window (WebKitGTK) comes up.

Opens the real window under a virtual display, several times, and prints the time from
launching the program (and from the page beginning to load in the window, the program
already running) to the header being painted, to the first screen (the companion's
composer) being usable and to the library's list of collections being usable: once with
the Library tab clicked as soon as the header shows, and once for a reader who left the
program on the library (the page opens on the tab it was left on). The times are the
page's own: the marks it makes at the first frame that shows each of them, which it hands
to the window (and the window writes to its standard output) when the program runs with
DOVAREN_DEBUG.
A benchmark, not a test:

    xvfb-run -a -s "-screen 0 1440x960x24" bench/window_load.py build/dovaren   (RUNS=n)
"""
import json
import os
import re
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

FAKES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "fakes")
MARK = re.compile(r"dovaren: first screen (\{.*\})")


def launch(binary, cache, to, clicking=False):
    """One launch: the marks the page wrote, as milliseconds since the launch and since the
    page began to load, and (with the Library tab clicked) the milliseconds from the click to
    the library's list (None otherwise). `to` is the mark waited for, "dv:companion" or
    "dv:library"; with clicking, the Library tab is clicked as soon as the header shows."""
    with tempfile.TemporaryDirectory() as config, tempfile.TemporaryDirectory() as home:
        # A companion that is set up (the stand-in llama-server and weights, as the interface's
        # tests have it), so the window opens on the header rather than on the setup screen.
        os.makedirs(os.path.join(home, "bin"))
        shutil.copy(os.path.join(FAKES, "fake-llama-server"), os.path.join(home, "bin", "llama-server"))
        weights = os.path.join(home, "companion.gguf")
        with open(weights, "w") as f:
            f.write("GGUF stand-in weights")
        env = dict(os.environ, DOVAREN_CONFIG_DIR=config, XDG_CACHE_HOME=cache, DOVAREN_DEBUG="1",
                   HALVORINE_NO_UPDATE_CHECK="1", HALVORINE_HOME=home,
                   HALVORINE_BIN_DIR=os.path.join(home, "bin"), DOVAREN_GGUF=weights)
        if os.getuid() == 0:
            # WebKit's process sandbox cannot start as root inside a container.
            env["WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS"] = "1"
        started = time.time() * 1000
        child = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        marks, clicked, done = {}, {}, threading.Event()
        want = {"dv:header", to}

        def read():
            for line in child.stdout:
                m = MARK.search(line)
                if not m:
                    continue
                mark = json.loads(m.group(1))
                marks[mark["mark"]] = mark
                if mark["mark"] == "dv:header" and clicking and "libraryTab" in mark:
                    clicked["at"] = click(mark["libraryTab"])
                if want <= marks.keys():
                    done.set()

        threading.Thread(target=read, daemon=True).start()
        try:
            if not done.wait(90):
                raise SystemExit(f"the window wrote {sorted(marks) or 'no first-screen marks'}, not {sorted(want)}")
        finally:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(20)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
        return ({name: mark["at"] - started for name, mark in marks.items()},
                {name: mark["page"] for name, mark in marks.items()},
                marks["dv:library"]["at"] - clicked["at"] if clicked.get("at") else None)


def click(at):
    """Clicks a point of the page in the dovaren window; the epoch milliseconds at which the
    click went to the display (None when the window was not found)."""
    ids = []
    for _ in range(100):  # the window may be drawn before it is found by name
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^dovaren$"],
                               capture_output=True, text=True)
        ids = found.stdout.split()
        if ids:
            break
        time.sleep(0.05)
    if not ids:
        return None
    subprocess.run(["xdotool", "mousemove", "--window", ids[0], str(at["x"]), str(at["y"])], check=False)
    sent = time.time() * 1000
    subprocess.run(["xdotool", "click", "1"], check=False)
    return sent


def main():
    binary = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build/dovaren")
    runs = int(os.environ.get("RUNS", "5"))
    rows = {}

    def note(name, ms):
        rows.setdefault(name, []).append(ms)

    # The view keeps the page's storage (and the tab the reader left) in its cache folder. Each
    # kind of launch has a folder of its own, which keeps the interface's files from one run
    # to the next, as a user's does: the companion launches always open on the companion; the
    # clicked launches lose the page's storage before each run, so that they too open on the
    # companion and reach the library by the click; the library launches open on the library,
    # where the first of them (clicked, not counted) left the reader.
    with tempfile.TemporaryDirectory() as companion_cache, tempfile.TemporaryDirectory() as clicked_cache, \
            tempfile.TemporaryDirectory() as library_cache:
        launch(binary, library_cache, "dv:library", clicking=True)
        for _ in range(runs):
            m, page, _ = launch(binary, companion_cache, "dv:companion")
            note("program start → header painted", m["dv:header"])
            note("program start → companion usable", m["dv:companion"])
            note("page load → header painted", page["dv:header"])
            note("page load → companion usable", page["dv:companion"])
            shutil.rmtree(os.path.join(clicked_cache, "dovaren", "webview", "localstorage"), ignore_errors=True)
            m, page, after_click = launch(binary, clicked_cache, "dv:library", clicking=True)
            note("page load → library list usable (Library clicked)", page["dv:library"])
            if after_click is not None:
                note("click → library list usable", after_click)
            m, page, _ = launch(binary, library_cache, "dv:library")
            note("program start → library list usable (left there)", m["dv:library"])
            note("page load → library list usable (left there)", page["dv:library"])
    load = " ".join(f"{l:.2f}" for l in os.getloadavg())
    print(f"interface start-up in the program's window (WebKitGTK, Xvfb), {runs} runs (ms); load average {load}")
    print(f"{'measure':<50}{'median':>7}{'min':>7}{'max':>7}")
    for name, values in rows.items():
        print(f"{name:<50}{statistics.median(values):>7.0f}{min(values):>7.0f}{max(values):>7.0f}")


if __name__ == "__main__":
    main()
