"""Two serial lines joined as by a null-modem cable, for the tests of the
serial-line server: socat joins two pseudo-terminals, and a link in a
temporary directory names each end (server_end, client_end). unplug() ends
socat, so that the links go away and a program that holds an end sees the
line hang up (EIO, a read of nothing with POLLHUP; under Wine "broken
pipe"); plug() joins two new pseudo-terminals under the same links.

Under Wine a program names a serial line COMn: wine_com_port() maps a COM
port of the Wine prefix onto an end, and program_name() gives the name
that the program under test opens an end by on either platform. Wine
opens COMn through the link dosdevices/comn in the prefix, which it reads
at every open: a link made while Wine runs serves at once, and one whose
end socat has made anew serves the new end. Each pair takes the first
port from COM20 on whose link it can create (or that a pair which has
gone left behind); creating a link is atomic, so tests that run at the
same time in the same prefix never share a port.
(Wine's mount manager, as Wine starts in a prefix, links the ports that it
finds by itself, /dev/ttyS0 and the like, from COM1 on, and those of the
registry key HKLM\\Software\\Wine\\Ports under their names; it leaves every
other link alone.)

    with SerialPair() as pair:
        port = pair.program_name(pair.server_end)
        ... mbhost serve --serial port ...
        pair.unplug()
        pair.plug()
"""

import fcntl
import os
import shutil
import signal
import subprocess
import tempfile
import time

from support.serve_test import on_windows, skip

# The COM ports that wine_com_port() hands out.
FIRST_COM_PORT = 20
LAST_COM_PORT = 255


def require_socat():
    """Ends the script as skipped where socat is missing."""
    if shutil.which("socat") is None:
        skip("socat is not installed")


def wine_prefix():
    """The Wine prefix of the tests: the first argument of the emulator
    command in MBHOST_LAUNCHER (tools/wine-run PREFIX), or WINEPREFIX."""
    words = [word for word in os.environ.get("MBHOST_LAUNCHER", "").split(";")
             if word]
    if len(words) >= 2:
        return words[1]
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        raise RuntimeError("no Wine prefix: neither MBHOST_LAUNCHER nor "
                           "WINEPREFIX names one")
    return prefix


def _wait_until(condition, seconds):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.01)
    return True


def _is_stale(link):
    """Whether link is a COM port link that a pair which no longer exists
    left behind: its end's directory has gone with the pair (an unplugged
    pair's end is missing, but its directory stays)."""
    try:
        target = os.readlink(link)
    except OSError:
        return False
    return (os.path.basename(os.path.dirname(target)).startswith("serial-pair-")
            and not os.path.isdir(os.path.dirname(target)))


class SerialPair:
    """A pair of joined pseudo-terminals, plugged in from the start of the
    with block to its end."""

    def __init__(self):
        require_socat()
        self.directory = tempfile.mkdtemp(prefix="serial-pair-")
        self.server_end = os.path.join(self.directory, "server")
        self.client_end = os.path.join(self.directory, "client")
        self._socat = None
        self._com_links = []

    def plug(self, seconds=10):
        """Starts socat; returns once both ends exist."""
        if self._socat is not None:
            raise RuntimeError("the pair is plugged in already")
        log = open(os.path.join(self.directory, "socat.log"), "a")
        with log:
            self._socat = subprocess.Popen(
                ["socat", "-d", "-d",
                 "pty,raw,echo=0,link=" + self.server_end,
                 "pty,raw,echo=0,link=" + self.client_end],
                stdin=subprocess.DEVNULL, stdout=log, stderr=log)
        made = _wait_until(self._both_ends_exist, seconds)
        if not made or self._socat.poll() is not None:
            self.unplug()
            with open(os.path.join(self.directory, "socat.log")) as text:
                raise RuntimeError("socat did not make the pair:\n" +
                                   text.read())

    def unplug(self, seconds=10):
        """Ends socat; returns once both ends have gone."""
        if self._socat is None:
            return
        self._socat.send_signal(signal.SIGTERM)
        try:
            self._socat.wait(seconds)
        except subprocess.TimeoutExpired:
            self._socat.kill()
            self._socat.wait(seconds)
        self._socat = None
        # socat removes its links on SIGTERM; after a kill they stay.
        for end in (self.server_end, self.client_end):
            if os.path.lexists(end):
                os.unlink(end)

    def wine_com_port(self, end, prefix=None):
        """Maps a free COM port of the Wine prefix (by default the tests',
        wine_prefix()) onto end, until the with block ends, and returns the
        name that a Windows program opens: "COM20"."""
        prefix = prefix or wine_prefix()
        devices = os.path.join(prefix, "dosdevices")
        # A lock, so that no pair takes back a stale link that another has
        # just taken back and made its own.
        with open(os.path.join(prefix, ".com-ports.lock"), "w") as lock:
            fcntl.flock(lock, fcntl.LOCK_EX)
            for number in range(FIRST_COM_PORT, LAST_COM_PORT + 1):
                link = os.path.join(devices, "com%d" % number)
                if _is_stale(link):
                    os.unlink(link)
                try:
                    os.symlink(end, link)
                except FileExistsError:
                    continue
                self._com_links.append(link)
                return "COM%d" % number
        raise RuntimeError("no free COM port in " + devices)

    def program_name(self, end):
        """The name that the program under test opens end by: under Wine a
        COM port mapped onto it, natively its path."""
        return self.wine_com_port(end) if on_windows() else end

    def _both_ends_exist(self):
        if self._socat.poll() is not None:
            return True  # ended: plug() reports its log
        return os.path.exists(self.server_end) and os.path.exists(
            self.client_end)

    def __enter__(self):
        self.plug()
        return self

    def __exit__(self, *_):
        self.unplug()
        for link in self._com_links:
            try:
                os.unlink(link)
            except FileNotFoundError:
                pass
        shutil.rmtree(self.directory, ignore_errors=True)
        return False
