"""Who may connect to `mbhost serve` and where it listens: --allow blocks
(IPv4 and IPv6, with a prefix or a bare address, repeated) with clients
from 127.0.0.1, 127.0.0.2 and ::1, a client from outside them closed at
once without a reply and logged; --bind on IPv6 addresses, on localhost
and on an address this machine does not have; the start-up line naming
what is bound; and the one warning when serve listens beyond loopback
with neither --allow nor --read-only.

The servers of a part start and stop side by side, since under an
emulator each start and stop takes a second or more.

Usage: access_test.py MBHOST MODULE [PART]
PART, ipv4 when left out, is one of
  ipv4            clients from 127.0.0.1: --allow blocks, --bind on
                  localhost and on every address, refusals of bad usage
  second-address  clients from 127.0.0.2, inside and outside --allow
  ipv6            --bind and --allow on IPv6 addresses, clients from ::1
A part that this machine cannot run (no 127.0.0.2, no ::1) ends as
skipped.
"""

import collections
import re
import socket
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from support.modbus_raw import CLOSED, Exchange, connect, write_register_pdu
from support.serve_test import (ServeProcess, check, mbhost_command,
                                on_windows, run_to_end, skip)

WRITE = write_register_pdu(0, 7)
# How long a refused connection may stay open on a loaded machine.
CLOSE_WITHIN_S = 5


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
    named = (" %s:" % peer, " [%s]:" % peer)
    return server.logged(lambda line: NOT_ALLOWED.search(line) and
                         any(n in line for n in named))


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


def refusals_of_bad_usage(mbhost, module, cases):
    """serve exits with status 2 and a message naming the value, listening
    nowhere: cases of (options, text of the message)."""
    if not cases:
        return

    def run(case):
        options, text = case
        return (options, text, *run_to_end(mbhost_command(
            mbhost, "--module", module, "serve", "--port", "0", *options)))

    with ThreadPoolExecutor(len(cases)) as pool:
        for options, text, status, output in pool.map(run, cases):
            check(status == 2 and text in output,
                  "serve %s: status %d, %r" % (" ".join(options), status,
                                               output))


def from_first_address(servers):
    s = servers["ipv4 blocks"]
    check(s.host == "127.0.0.1", "default bind: %s" % s.host, s)
    check(served(s, "127.0.0.1"), "127.0.0.1 within 127.0.0.0/31", s)
    s = servers["localhost"]
    check(s.host == "127.0.0.1", "--bind localhost: %s" % s.host, s)
    check(served(s, "127.0.0.1"), "--bind localhost", s)
    for name in ("everywhere", "everywhere read-only", "everywhere allowed"):
        s = servers[name]
        check(s.host == "0.0.0.0", "%s: %s" % (name, s.host), s)
        check(s.port != 0, name, s)
    check(served(servers["everywhere"], "127.0.0.1"),
          "--bind 0.0.0.0 from 127.0.0.1", servers["everywhere"])
    check(served(servers["everywhere allowed"], "127.0.0.1"),
          "--bind 0.0.0.0 --allow 127.0.0.1", servers["everywhere allowed"])


def from_second_address(servers):
    s = servers["ipv4 blocks"]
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


def from_ipv6(servers):
    s = servers["ipv6 loopback"]
    check(s.host == "::1", "--bind ::1: %s" % s.host, s)
    check(served(s, "::1"), "::1 within ::1/128", s)
    s = servers["ipv6 outside"]
    check(refused_at_once(s, "::1"),
          "::1 outside 127.0.0.0/8 and ::2 served", s)
    check(logged_refusal(s, "::1"), "no log line naming the refused ::1", s)
    s = servers["ipv6 everywhere"]
    check(s.host == "::", "--bind ::: %s" % s.host, s)
    check(served(s, "::1"), "--bind :: from ::1", s)


def ipv6_usable():
    return socket.has_ipv6 and can_use(socket.AF_INET6, "::1")


# lacking: what this machine lacks for the part, or None; servers: their
# options by name; refusals: the bad usage refused; checks: of the running
# servers; warned: the servers that must warn, once.
Part = collections.namedtuple(
    "Part", "lacking servers refusals checks warned")
IPV4_BLOCKS = ["--allow", "127.0.0.0/31", "--allow", "10.0.0.0/8"]
PARTS = {
    "ipv4": Part(
        lambda: None,
        {"ipv4 blocks": IPV4_BLOCKS,
         "localhost": ["--bind", "localhost"],
         "everywhere": ["--bind", "0.0.0.0"],
         "everywhere read-only": ["--bind", "0.0.0.0", "--read-only"],
         "everywhere allowed": ["--bind", "0.0.0.0", "--allow", "127.0.0.1"]},
        [(["--bind", "0.1.2.3"], "cannot listen on 0.1.2.3"),
         (["--allow", "10.0.0.0/33"], "10.0.0.0/33"),
         (["--allow", "10.0.0"], "10.0.0"),
         (["--allow", "::1/129"], "::1/129"),
         (["--allow", "127.0.0.1/"], "127.0.0.1/"),
         # The serial line's and the other listeners' options.
         (["--units", "0"], "from 1 to 247"),
         (["--units", "5-2"], "5-2"),
         (["--serial", "/dev/null", "--units", "1,"], "1,"),
         (["--baud", "9600"], "need --serial"),
         (["--serial", "/dev/null", "--parity", "mark"], "mark"),
         (["--serial", "/dev/null", "--stop-bits", "3"], "3"),
         (["--serial", "/dev/null", "--serial-mode", "tcp"], "tcp"),
         (["--rtu-over-tcp", "::1:0"], "brackets"),
         (["--udp", "0.0.0.0:0"], "--allow")],
        from_first_address, {"everywhere"}),
    "second-address": Part(
        lambda: None if can_use(socket.AF_INET, "127.0.0.2") else
        "127.0.0.2 is not usable here",
        {"ipv4 blocks": IPV4_BLOCKS,
         "bare ipv4": ["--allow", "127.0.0.2"]},
        [], from_second_address, set()),
    "ipv6": Part(
        lambda: None if ipv6_usable() else "::1 is not usable here",
        {"ipv6 loopback": ["--bind", "::1", "--allow", "::1/128"],
         "ipv6 outside": ["--bind", "::1", "--allow", "127.0.0.0/8",
                          "--allow", "::2"],
         "ipv6 everywhere": ["--bind", "::"]},
        # An IPv6 address that this machine does not have.
        [(["--bind", "2001:db8::7"], "cannot listen on")],
        from_ipv6, {"ipv6 everywhere"}),
}


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    name = sys.argv[3] if len(sys.argv) > 3 else "ipv4"
    if name not in PARTS:
        sys.exit("access_test.py: no part %r; the parts: %s" %
                 (name, ", ".join(PARTS)))
    part = PARTS[name]
    lacking = part.lacking()
    if lacking:
        skip(lacking)

    # The refusals run beside the servers' start: under an emulator each
    # start of mbhost takes about a second.
    with ThreadPoolExecutor(1) as pool:
        refusals = pool.submit(refusals_of_bad_usage, mbhost, module,
                               part.refusals)
        servers = dict(zip(part.servers, start_all(
            mbhost, module, list(part.servers.values()))))
        try:
            refusals.result()
        except BaseException:
            stop_all(list(servers.values()), True)
            raise
    failed = True
    try:
        part.checks(servers)
        failed = False
    finally:
        stop_all(list(servers.values()), failed)

    # The warning, once, on stderr, when and only when serve listens beyond
    # loopback with neither --allow nor --read-only.
    for server_name, s in servers.items():
        lines = warnings_of(s)
        if server_name in part.warned:
            check(len(lines) == 1 and "may write" in lines[0],
                  "%s: warnings %r" % (server_name, lines), s)
        else:
            check(not lines, "%s: warnings %r" % (server_name, lines), s)
    if on_windows():
        print("(the Windows build under the emulator)")
    print("access test, %s, passed" % name)


if __name__ == "__main__":
    main()
