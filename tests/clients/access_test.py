"""Who may connect to `mbhost serve` and where it listens: --allow blocks
(IPv4 and IPv6, with a prefix or a bare address, repeated) with clients
from 127.0.0.1, 127.0.0.2 and ::1, a client from outside them closed at
once without a reply and logged; --bind on IPv6 addresses, on localhost
and on an address this machine does not have; the start-up line naming
what is bound; and the one warning when serve listens beyond loopback
with neither --allow nor --read-only.

The servers start and stop side by side, since under an emulator each
start and stop takes a second or more.

Usage: access_test.py MBHOST MODULE
"""

import re
import socket
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

from support.modbus_raw import CLOSED, Exchange, connect
from support.serve_process import ServeProcess, mbhost_command, on_windows

WRITE = b"\x06\x00\x00\x00\x07"
# How long a refused connection may stay open on a loaded machine.
CLOSE_WITHIN_S = 5


def check(condition, what, server=None):
    if not condition:
        log = "\n--- log\n" + "".join(server.log) if server else ""
        raise AssertionError(what + log)


def can_use(family, address):
    """Whether this machine lets a socket bind address."""
    try:
        with socket.socket(family, socket.SOCK_STREAM) as probe:
            probe.bind((address, 0))
        return True
    except OSError:
        return False


def served(server, host, source=None):
    """Whether a client at source gets its write answered."""
    try:
        with Exchange(server.port, host, source) as link:
            return link.ask(WRITE) == WRITE
    except OSError:
        return False


def refused_at_once(server, host, source=None):
    """A client at source is closed without a reply, before it sends
    anything; and then a request of its gets no reply either."""
    with connect(server.port, host, source, timeout=CLOSE_WITHIN_S) as link:
        start = time.monotonic()
        try:
            data = link.recv(64)
        except (ConnectionResetError, ConnectionAbortedError):
            data = b""
        except socket.timeout:
            return False
        if data or time.monotonic() - start > CLOSE_WITHIN_S:
            return False
    with Exchange(server.port, host, source) as link:
        return link.ask(WRITE) == CLOSED


# The log line of a refused client: its address and why.
NOT_ALLOWED = re.compile(r"not (an )?allowed")


def logged_refusal(server, peer):
    time.sleep(0.3)  # the log line follows the close
    named = (" %s:" % peer, " [%s]:" % peer)
    return any(NOT_ALLOWED.search(line) and any(n in line for n in named)
               for line in server.log)


def warnings_of(server):
    return [line for line in server.log if "warning:" in line]


def start_all(mbhost, module, option_lists):
    with ThreadPoolExecutor(len(option_lists)) as pool:
        return list(pool.map(lambda options: ServeProcess(mbhost, module,
                                                          *options),
                             option_lists))


def stop_all(servers, failed):
    with ThreadPoolExecutor(len(servers)) as pool:
        list(pool.map(lambda s: s.kill() if failed else s.stop(), servers))


def run_to_end(command):
    """(exit status, stdout and stderr) of command, which must end within
    60 s. The output goes through a file, not a pipe: a process that the
    emulator starts beside the program (its server) may keep a pipe open
    long after the program has ended."""
    with tempfile.TemporaryFile("w+") as output:
        status = subprocess.run(command, stdout=output, stderr=output,
                                timeout=60).returncode
        output.seek(0)
        return status, output.read()


def refusals_of_bad_usage(mbhost, module, ipv6):
    """serve exits with status 2 and a message naming the value, listening
    nowhere."""
    cases = [
        (["--bind", "0.1.2.3"], "cannot listen on 0.1.2.3"),
        (["--allow", "10.0.0.0/33"], "10.0.0.0/33"),
        (["--allow", "10.0.0"], "10.0.0"),
        (["--allow", "::1/129"], "::1/129"),
        (["--allow", "127.0.0.1/"], "127.0.0.1/"),
    ]
    if ipv6:
        # An IPv6 address that this machine does not have.
        cases.append((["--bind", "2001:db8::7"], "cannot listen on"))

    def run(case):
        options, text = case
        return (options, text, *run_to_end(mbhost_command(
            mbhost, "--module", module, "serve", "--port", "0", *options)))

    with ThreadPoolExecutor(len(cases)) as pool:
        for options, text, status, output in pool.map(run, cases):
            check(status == 2 and text in output,
                  "serve %s: status %d, %r" % (" ".join(options), status,
                                               output))


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    second_ipv4 = can_use(socket.AF_INET, "127.0.0.2")
    ipv6 = socket.has_ipv6 and can_use(socket.AF_INET6, "::1")
    if not second_ipv4:
        print("note: 127.0.0.2 is not usable here; the checks from a second "
              "IPv4 address are left out")
    if not ipv6:
        print("note: ::1 is not usable here; the IPv6 checks are left out")

    option_lists = {
        "ipv4 blocks": ["--allow", "127.0.0.0/31", "--allow", "10.0.0.0/8"],
        "bare ipv4": ["--allow", "127.0.0.2"],
        "localhost": ["--bind", "localhost"],
        "everywhere": ["--bind", "0.0.0.0"],
        "everywhere read-only": ["--bind", "0.0.0.0", "--read-only"],
        "everywhere allowed": ["--bind", "0.0.0.0", "--allow", "127.0.0.1"],
    }
    if ipv6:
        option_lists.update({
            "ipv6 loopback": ["--bind", "::1", "--allow", "::1/128"],
            "ipv6 outside": ["--bind", "::1", "--allow", "127.0.0.0/8",
                             "--allow", "::2"],
            "ipv6 everywhere": ["--bind", "::"],
        })
    # The refusals run beside the servers' start: under an emulator each
    # start of mbhost takes about a second.
    with ThreadPoolExecutor(1) as pool:
        refusals = pool.submit(refusals_of_bad_usage, mbhost, module, ipv6)
        servers = dict(zip(option_lists, start_all(
            mbhost, module, list(option_lists.values()))))
        try:
            refusals.result()
        except BaseException:
            stop_all(list(servers.values()), True)
            raise
    failed = True
    try:
        s = servers["ipv4 blocks"]
        check(s.host == "127.0.0.1", "default bind: %s" % s.host, s)
        check(served(s, "127.0.0.1"), "127.0.0.1 within 127.0.0.0/31", s)
        if second_ipv4:
            check(refused_at_once(s, "127.0.0.1", "127.0.0.2"),
                  "127.0.0.2 outside 127.0.0.0/31 and 10.0.0.0/8 served", s)
            check(logged_refusal(s, "127.0.0.2"),
                  "no log line naming the refused 127.0.0.2", s)
            s = servers["bare ipv4"]
            check(served(s, "127.0.0.1", "127.0.0.2"),
                  "127.0.0.2 refused by --allow 127.0.0.2", s)
            check(refused_at_once(s, "127.0.0.1"),
                  "127.0.0.1 served by --allow 127.0.0.2", s)
            check(logged_refusal(s, "127.0.0.1"),
                  "no log line naming the refused 127.0.0.1", s)
        s = servers["localhost"]
        check(s.host == "127.0.0.1", "--bind localhost: %s" % s.host, s)
        check(served(s, "127.0.0.1"), "--bind localhost", s)
        for name in ("everywhere", "everywhere read-only",
                     "everywhere allowed"):
            s = servers[name]
            check(s.host == "0.0.0.0", "%s: %s" % (name, s.host), s)
            check(s.port != 0, name, s)
        check(served(servers["everywhere"], "127.0.0.1"),
              "--bind 0.0.0.0 from 127.0.0.1", servers["everywhere"])
        check(served(servers["everywhere allowed"], "127.0.0.1"),
              "--bind 0.0.0.0 --allow 127.0.0.1", servers["everywhere allowed"])
        if ipv6:
            s = servers["ipv6 loopback"]
            check(s.host == "::1", "--bind ::1: %s" % s.host, s)
            check(served(s, "::1"), "::1 within ::1/128", s)
            s = servers["ipv6 outside"]
            check(refused_at_once(s, "::1"),
                  "::1 outside 127.0.0.0/8 and ::2 served", s)
            check(logged_refusal(s, "::1"),
                  "no log line naming the refused ::1", s)
            s = servers["ipv6 everywhere"]
            check(s.host == "::", "--bind ::: %s" % s.host, s)
            check(served(s, "::1"), "--bind :: from ::1", s)
        failed = False
    finally:
        stop_all(list(servers.values()), failed)

    # The warning, once, on stderr, when and only when serve listens beyond
    # loopback with neither --allow nor --read-only.
    warned = {"everywhere"} | ({"ipv6 everywhere"} if ipv6 else set())
    for name, s in servers.items():
        lines = warnings_of(s)
        if name in warned:
            check(len(lines) == 1 and "may write" in lines[0],
                  "%s: warnings %r" % (name, lines), s)
        else:
            check(not lines, "%s: warnings %r" % (name, lines), s)
    if on_windows():
        print("(the Windows build under the emulator)")
    print("access test passed")


if __name__ == "__main__":
    main()
