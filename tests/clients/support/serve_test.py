"""What every client script shares: check(), skip() with its exit status,
a command run to its end, and `mbhost serve` in a subprocess, started on a
free loopback port with its log collected and stopped by a stop signal,
which must give a clean exit. As a context manager ServeProcess stops the
server at the end of the block, or, when the block fails, kills it and
shows its log.

Two variables of the environment describe a Windows build run under an
emulator: MBHOST_LAUNCHER, the command (its words separated by ";") that
runs the program, and MBHOST_STOP_SIGNAL, the signal that the emulator
turns into the console's Ctrl-C (Windows has no SIGTERM)."""

import os
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

# The exit status of a script that cannot run here at all (CTest's
# SKIP_RETURN_CODE): a test that leaves out what this machine lacks says
# so, rather than passing.
SKIPPED = 77


def check(condition, what, server=None):
    """Fails the script with what, and server's log when given, unless
    condition holds."""
    if not condition:
        log = "\n--- log\n" + "".join(server.log) if server else ""
        raise AssertionError(what + log)


def skip(why):
    """Ends the script as skipped: this machine lacks what it checks."""
    print("skipped: " + why)
    sys.exit(SKIPPED)


def run_to_end(command, seconds=60):
    """(exit status, stdout and stderr) of command, which must end within
    seconds. The output goes through a file, not a pipe: a process that the
    emulator starts beside the program (its server) may keep a pipe open
    long after the program has ended."""
    with tempfile.TemporaryFile("w+") as output:
        status = subprocess.run(command, stdout=output, stderr=output,
                                timeout=seconds).returncode
        output.seek(0)
        return status, output.read()


# The start-up line: "listening on 127.0.0.1:PORT", or on "[::1]:PORT",
# and " with TLS" after it for Modbus/TCP Security.
ADDRESS = r"(?:\[([0-9A-Fa-f:.]+)\]|([0-9.]+)):(\d+)"
LISTENING = re.compile(r" listening on " + ADDRESS + "( with TLS)?$")
# The start-up line of a serve that has no Modbus TCP listener (it serves
# a serial line, RTU over TCP or UDP alone).
NO_TCP = re.compile(r" loaded; no Modbus TCP listener$")


def mbhost_command(mbhost, *args):
    """The command line that runs mbhost with args."""
    launcher = os.environ.get("MBHOST_LAUNCHER", "")
    return [*filter(None, launcher.split(";")), mbhost, *args]


def stop_signal():
    """The signal that asks serve to stop."""
    return signal.Signals["SIG" + os.environ.get("MBHOST_STOP_SIGNAL", "TERM")]


def on_windows():
    return bool(os.environ.get("MBHOST_LAUNCHER"))


def host_path(path):
    """path as mbhost sees it: under the emulator the host's file system is
    drive Z:."""
    return "Z:" + path if on_windows() else path


def _address(match):
    """The address that match of ADDRESS gives, as a socket takes it: an
    IPv6 one without brackets."""
    return match.group(1) or match.group(2), int(match.group(3))


class ServeProcess:
    """`mbhost serve --port 0` (or another port; None: its default) with
    options; host and port are the address of its start-up line (None
    when it serves no Modbus TCP), and log holds every line it wrote to
    stderr."""

    def __init__(self, mbhost, module, *options, preexec_fn=None, port=0):
        port_option = [] if port is None else ["--port", str(port)]
        self.process = subprocess.Popen(
            mbhost_command(mbhost, "--module", module, "serve", *port_option,
                           *options),
            stderr=subprocess.PIPE, text=True, preexec_fn=preexec_fn)
        # Lines before the start-up line (a warning) are kept in the log.
        self.log = []
        while True:
            line = self.process.stderr.readline()
            match = LISTENING.search(line.strip())
            if match or NO_TCP.search(line.strip()):
                break
            self.log.append(line)
            if not line or len(self.log) > 20:
                self.process.kill()
                sys.exit("server did not start: " + "".join(self.log) +
                         self.process.stderr.read())
        self.host, self.port = _address(match) if match else (None, None)
        self.log.append(line)
        # Keep reading the log so that the server never blocks on a full
        # pipe; a daemon, since under an emulator the pipe can outlive the
        # server.
        self._reader = threading.Thread(
            target=lambda: self.log.extend(self.process.stderr), daemon=True)
        self._reader.start()

    def address_of(self, listener):
        """(host, port) of the start-up line of listener: "RTU over TCP"
        or "UDP"."""
        line = re.compile("mbhost serve: " + re.escape(listener) +
                          " listening on " + ADDRESS)
        check(self.logged(line.search), listener + "'s start-up line", self)
        return _address(next(line.search(text) for text in self.log
                             if line.search(text)))

    def _take_last_lines(self, last_line, seconds):
        """Waits, at most seconds, until the log holds every line that the
        ended server wrote: until the pipe's end, or the line the server
        writes last. Under Wine the emulator's own server process, which
        the first program it runs starts, may hold the pipe open for
        seconds after the program ended."""
        deadline = time.monotonic() + seconds
        while self._reader.is_alive() and time.monotonic() < deadline:
            if last_line and self.log and last_line in self.log[-1]:
                return
            time.sleep(0.01)

    def logged(self, text, seconds=5):
        """Whether a line of the log holds text (or, for a function, one
        that it accepts), waiting for it at most seconds: the server logs
        a connection's end after closing it."""
        found = text if callable(text) else lambda line: text in line
        deadline = time.monotonic() + seconds
        while not any(found(line) for line in self.log):
            if time.monotonic() > deadline:
                return False
            time.sleep(0.02)
        return True

    def stop(self):
        """The stop signal; the server must end by itself with status 0."""
        self.process.send_signal(stop_signal())
        status = self.process.wait(10)
        self._take_last_lines("mbhost serve: stopped", 5)
        if status != 0:
            raise AssertionError("server status %d after %s" %
                                 (status, stop_signal().name))

    def kill(self):
        """Ends the server at once and shows what it logged."""
        self.process.kill()
        self.process.wait(10)
        self._take_last_lines(None, 0.5)
        sys.stderr.write("".join(self.log))

    def __enter__(self):
        return self

    def __exit__(self, failure, *_):
        if failure is None:
            self.stop()
        else:
            self.kill()
        return False
