"""A scripted caller on a board's local console (`zelvic-host local BOARD`, the real door as the
host's child), for the scripts that drive a call from Python.

The caller reads what the board shows into `screen` and answers the door's questions as they
come: each question is answered once it is on the screen, since an answer typed ahead would reach
whatever reads the caller's line next.  `times` notes when given texts first showed, and
`PeakWatch` the peak resident size of the host and its children while the call runs.
"""

import os
import select
import subprocess
import threading
import time


class Timeout(Exception):
    """The board said nothing for the caller's whole wait."""


class LocalCall:
    def __init__(self, host, board, *options):
        self.process = subprocess.Popen([host, "local", board, *options], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.screen = b""
        self.times = {}      # key -> time.monotonic() when its text showed
        self._watched = []   # (key, text, from): texts to time, looked for from `from` on

    @property
    def pid(self):
        return self.process.pid

    def time_text(self, key, text, start=None):
        """Notes when `text` shows on the screen (after `start`, by default what it shows now)."""
        self._watched.append((key, text, len(self.screen) if start is None else start))

    def read(self, quiet_seconds=None):
        """Reads what the board sends next; False once it has hung up."""
        fd = self.process.stdout.fileno()
        if quiet_seconds is not None:
            ready, _, _ = select.select([fd], [], [], quiet_seconds)
            if not ready:
                self.process.kill()
                raise Timeout("the door said nothing for %d s" % quiet_seconds)
        chunk = os.read(fd, 65536)
        if not chunk:
            return False
        now = time.monotonic()
        self.screen += chunk
        for key, text, start in self._watched:
            if key not in self.times and self.screen.find(text, start) >= 0:
                self.times[key] = now
        return True

    def type(self, keys):
        self.process.stdin.write(keys)
        self.process.stdin.flush()

    def hang_up(self):
        """Ends the caller's input; the board sees the line drop once it has read what was typed."""
        self.process.stdin.close()

    def answer(self, questions, done, quiet_seconds=None):
        """Answers `questions` (a list of (prompt, answer)) in the order they show on the screen
        until `done(prompt)` is true of the last one answered.  An answer may be a function of
        the prompt, called when the prompt shows.  Answers the prompts in the order they came."""
        answered_to = 0
        asked = []
        while True:
            while True:
                found = None
                for prompt, reply in questions:
                    at = self.screen.find(prompt, answered_to)
                    if at >= 0 and (found is None or at < found[0]):
                        found = (at, prompt, reply)
                if found is None:
                    break
                at, prompt, reply = found
                answered_to = at + len(prompt)
                self.type((reply(prompt) if callable(reply) else reply) + b"\r")
                asked.append(prompt)
                if done(prompt):
                    return asked
            if not self.read(quiet_seconds):
                return asked

    def read_to_end(self):
        while self.read():
            pass
        return self.process.wait()

    def text(self):
        return self.screen.decode("latin-1")


class PeakWatch:
    """The peak resident size (VmHWM, KiB) of a process and of its children while it runs, read
    from /proc every 10 ms: a process's peak is its last reading.  `kind(comm)` names a child's
    entry in `peaks` by its command name."""

    def __init__(self, process, kind):
        self.peaks = {"host": 0}
        self._process = process
        self._kind = kind
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()

    def join(self):
        self._thread.join()

    @staticmethod
    def _status_kib(pid):
        try:
            with open("/proc/%d/status" % pid) as f:
                for line in f:
                    if line.startswith("VmHWM:"):
                        return int(line.split()[1])
        except OSError:
            pass
        return 0

    @staticmethod
    def _children(pid):
        try:
            with open("/proc/%d/task/%d/children" % (pid, pid)) as f:
                return [int(w) for w in f.read().split()]
        except OSError:
            return []

    @staticmethod
    def _comm(pid):
        try:
            with open("/proc/%d/comm" % pid) as f:
                return f.read().strip()
        except OSError:
            return ""

    def _watch(self):
        pid = self._process.pid
        while self._process.poll() is None:
            self.peaks["host"] = max(self.peaks["host"], self._status_kib(pid))
            for child in self._children(pid):
                kind = self._kind(self._comm(child))
                self.peaks[kind] = max(self.peaks.get(kind, 0), self._status_kib(child))
            time.sleep(0.01)
