#!/usr/bin/env python3
"""The launch benchmark's driver (bench/run-launch starts it on a private
session bus with a throwaway keyring; see bench/README.md).

   launch.py BUILD_DIR BASE_URL WORK RUNS

Signs in as the demo account, syncs the demo client through one
`orvalis-cmd --serve`, puts a wrapper in the runtime's place of bin/java
(it keeps the first launch's argument file, folder and environment, then
runs the real bin/java, and after it, when asked, prints lone lines after
silences, noting the moment of each write), then times:
  launch   the `launch` request until the first launcher://mc-stdout event
  by hand  the same bin/java with the kept argument file, folder and
           environment until its first line on a pipe
in turns, RUNS times each, and the delay of each lone line from the
wrapper's write to its event. Last line:

  launch: first_line_over_by_hand=R lone_line_ms=M
"""

import json
import os
import shutil
import statistics
import subprocess
import sys
import threading
import time

LONE_LINES = 9
SILENCE_S = 0.737

WRAPPER = """#!/bin/sh
# bin/java of the launch benchmark: keeps what the first launch gave, then
# runs the runtime's own bin/java.
w='{work}'
if [ ! -e "$w/kept.args" ]; then
  cp "${{1#@}}" "$w/kept.args.tmp" && mv "$w/kept.args.tmp" "$w/kept.args"
  pwd > "$w/kept.pwd"
  env -0 > "$w/kept.env"
fi
"$(dirname "$0")/java.real" "$@"
if [ -e "$w/lone" ]; then
  i=0
  while [ $i -lt {n} ]; do
    sleep {silence}
    date +%s%N >> "$w/stamps"
    echo "lone line $i"
    i=$((i + 1))
  done
fi
"""


class Events:
    """Reads the event FIFO on a thread; each line with its arrival time."""

    def __init__(self, path):
        self.cond = threading.Condition()
        self.lines = []
        self.path = path
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        with open(self.path, "rb", buffering=0) as f:
            buf = b""
            while True:
                chunk = f.read(65536)
                if not chunk:
                    return
                now = time.time_ns()
                buf += chunk
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    with self.cond:
                        self.lines.append((now, json.loads(line)))
                        self.cond.notify_all()

    def wait(self, start, pred, timeout=60):
        """The first (time, event) at index >= start that pred accepts."""
        deadline = time.monotonic() + timeout
        with self.cond:
            i = start
            while True:
                while i < len(self.lines):
                    if pred(self.lines[i][1]):
                        return i, self.lines[i]
                    i += 1
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("no such event")
                self.cond.wait(left)


def stdout_event(e):
    return e.get("event") == "launcher://mc-stdout"


def main():
    build, base, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    data = os.path.join(work, "data")
    fifo = os.path.join(work, "events.fifo")
    os.mkfifo(fifo)
    env = dict(os.environ, TARVEX_DATA_DIR=data, TARVEX_BASE_URL=base)
    serve = subprocess.Popen([os.path.join(build, "bin/orvalis-cmd"), "--events", fifo, "--serve"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    events = Events(fifo)
    next_id = [0]

    def request(command, args):
        next_id[0] += 1
        serve.stdin.write((json.dumps({"id": next_id[0], "command": command, "args": args}) + "\n").encode())
        serve.stdin.flush()

    def reply():
        line = serve.stdout.readline()
        if not line:
            raise RuntimeError("orvalis-cmd ended")
        return json.loads(line)

    try:
        request("auth_password_login", {"username": "demo", "password": "demo"})
        r = reply()
        if "error" in r:
            raise RuntimeError(f"sign-in: {r['error']}")
        request("sync_and_verify", {"clientId": "demo"})
        r = reply()
        if "error" in r:
            raise RuntimeError(f"sync: {r['error']}")
        java = None
        for dirpath, _, names in os.walk(os.path.join(data, "runtimes")):
            if "java" in names and dirpath.endswith("/bin"):
                java = os.path.join(dirpath, "java")
        if java is None:
            raise RuntimeError("no bin/java under the runtimes")
        os.rename(java, java + ".real")
        with open(java, "w") as f:
            f.write(WRAPPER.format(work=work, n=LONE_LINES, silence=SILENCE_S))
        os.chmod(java, 0o755)

        def launch_once():
            """Seconds from the request to the first console line; waits for the game's end."""
            start_index = len(events.lines)
            t0 = time.time_ns()
            request("launch", {"clientId": "demo"})
            r = reply()
            if "error" in r:
                raise RuntimeError(f"launch: {r['error']}")
            _, (t1, _) = events.wait(start_index, stdout_event)
            wait_game_end()
            return (t1 - t0) / 1e9

        def wait_game_end():
            # The game is gone once no process runs the wrapper (it waits for the real bin/java).
            deadline = time.monotonic() + 60
            while time.monotonic() < deadline:
                if not any_java_running():
                    return
                time.sleep(0.02)
            raise TimeoutError("the game did not end")

        def any_java_running():
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open(f"/proc/{pid}/cmdline", "rb") as f:
                        if java.encode() in f.read():
                            return True
                except OSError:
                    pass
            return False

        def by_hand_once():
            with open(os.path.join(work, "kept.env"), "rb") as f:
                kept_env = dict(kv.split(b"=", 1) for kv in f.read().split(b"\0") if b"=" in kv)
            with open(os.path.join(work, "kept.pwd")) as f:
                folder = f.read().strip()
            t0 = time.time_ns()
            p = subprocess.Popen([java, "@" + os.path.join(work, "kept.args")], cwd=folder, env=kept_env,
                                 stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            p.stdout.readline()
            t1 = time.time_ns()
            p.stdout.read()
            p.wait()
            return (t1 - t0) / 1e9

        launch_once()  # keeps the argument file, folder and environment; warms the caches
        launches, hands = [], []
        for _ in range(runs):
            launches.append(launch_once())
            hands.append(by_hand_once())
        print("launch to first line: " + " ".join(f"{x:.3f}" for x in launches) + " s")
        print("by hand to first line: " + " ".join(f"{x:.3f}" for x in hands) + " s")

        open(os.path.join(work, "lone"), "w").close()
        start_index = len(events.lines)
        request("launch", {"clientId": "demo"})
        r = reply()
        if "error" in r:
            raise RuntimeError(f"launch: {r['error']}")
        arrivals = {}
        i = start_index
        while len(arrivals) < LONE_LINES:
            i, (t, e) = events.wait(i, stdout_event, timeout=30)
            for item in e["payload"]["lines"]:  # [isStderr, line]
                text = item[1]
                if text.startswith("lone line "):
                    arrivals[int(text.split()[-1])] = t
            i += 1
        wait_game_end()
        with open(os.path.join(work, "stamps")) as f:
            stamps = [int(x) for x in f.read().split()]
        delays = [(arrivals[k] - stamps[k]) / 1e6 for k in range(LONE_LINES)]
        print("lone line delays: " + " ".join(f"{d:.1f}" for d in delays) + " ms")
        ratio = statistics.median(launches) / statistics.median(hands)
        lone = statistics.median(delays)
        print(f"launch: first_line_over_by_hand={ratio:.2f} lone_line_ms={lone:.1f}")
        print(f"goals: first_line_over_by_hand <= 1.15 {'met' if ratio <= 1.15 else 'missed'}, "
              f"lone_line_ms <= 5 {'met' if lone <= 5 else 'missed'}")
    finally:
        serve.stdin.close()
        try:
            serve.wait(timeout=30)
        except subprocess.TimeoutExpired:
            serve.kill()


if __name__ == "__main__":
    main()
