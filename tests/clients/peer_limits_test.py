"""What `mbhost serve` does with peers that no sound client is, seen from
raw sockets, so that the same checks hold for every platform's build:
frames that get an exception and keep the connection, frames that close
it, requests sent back to back, a request left half sent past its
deadline, a connection silent past the idle timeout, and at the
connection limit a new client that takes the place of the longest-idle
connection. The log names why each connection ended.

Usage: peer_limits_test.py MBHOST MODULE
"""

import sys
import time

from support.modbus_raw import (CLOSED, closed_within, connect, frame,
                                read_registers_pdu, receive_reply,
                                write_register_pdu)
from support.serve_test import ServeProcess, check

# The request deadline that serve applies from a request's first byte.
REQUEST_DEADLINE_S = 2
# How much later than its deadline a close may come on a loaded machine.
SLACK_S = 3


def write_register(address=0, value=1):
    """A write, which the module always answers (a read of words not
    recently asked for gets an exception)."""
    return write_register_pdu(address, value)


def outcome(port, request):
    """The exception code that answers request, 0 for a normal reply, or
    CLOSED; and whether the connection serves a write afterwards."""
    with connect(port) as connection:
        connection.sendall(request)
        reply = receive_reply(connection)
        if reply == CLOSED:
            return CLOSED, False
        _, _, pdu = reply
        code = pdu[1] if pdu[0] & 0x80 else 0
        connection.sendall(frame(write_register(), transaction=9))
        still = receive_reply(connection)
        return code, still != CLOSED and still[0] == 9


def frames_answered_or_closed(server):
    cases = [
        ("a write", frame(write_register()), 0),
        ("read exception status (unserved)", frame(b"\x07"), 1),
        ("CANopen general reference (unserved)", frame(b"\x2b\x0d\x00"), 1),
        ("126 registers", frame(read_registers_pdu(0, 126)), 3),
        ("a range past 65535", frame(read_registers_pdu(65535, 2)), 2),
        ("an exception code as request", frame(b"\x83\x00\x00\x00\x01"),
         CLOSED),
        ("protocol identifier 1", frame(read_registers_pdu(0, 1), protocol=1),
         CLOSED),
        ("length field 1", frame(b"", length=1), CLOSED),
        ("length field 263", frame(b"\x03" * 8, length=263), CLOSED),
    ]
    for name, request, expected in cases:
        code, serving = outcome(server.port, request)
        check(code == expected, "%s: got %s, want %s" % (name, code, expected),
              server)
        check(serving == (expected != CLOSED),
              "%s: connection %s afterwards" %
              (name, "serves" if serving else "does not serve"), server)


def back_to_back(server):
    with connect(server.port) as connection:
        connection.sendall(b"".join(
            frame(write_register(i), transaction=100 + i)
            for i in range(5)))
        transactions = [receive_reply(connection)[0] for _ in range(5)]
        check(transactions == [100, 101, 102, 103, 104],
              "replies out of order: %s" % transactions, server)


def half_request_and_idle(server, idle_timeout_s):
    """Half a request, and silence: both closed, while another client is
    served all along; a client that polls stays."""
    half = connect(server.port)
    half.sendall(frame(write_register())[:5])
    silent = connect(server.port)
    poller = connect(server.port)
    deadline = time.monotonic() + idle_timeout_s + 1
    while time.monotonic() < deadline:
        poller.sendall(frame(write_register()))
        check(receive_reply(poller) != CLOSED, "polling client closed",
              server)
        time.sleep(0.2)
    check(closed_within(half, REQUEST_DEADLINE_S + SLACK_S),
          "half a request not dropped", server)
    check(closed_within(silent, SLACK_S), "silent connection not closed",
          server)
    for connection in (half, silent, poller):
        connection.close()


def eviction(server):
    """At the limit of 3, the connection that has sent no request past the
    first request's deadline goes first, then the one idle longest."""
    silent = connect(server.port)
    time.sleep(REQUEST_DEADLINE_S + 0.2)
    served = []
    for _ in range(2):
        connection = connect(server.port)
        connection.sendall(frame(write_register()))
        check(receive_reply(connection) != CLOSED, "client served", server)
        served.append(connection)
        time.sleep(0.1)
    newcomer = connect(server.port)
    newcomer.sendall(frame(write_register()))
    check(receive_reply(newcomer) != CLOSED, "newcomer at the limit", server)
    check(closed_within(silent, SLACK_S),
          "the silent connection was not dropped", server)
    last = connect(server.port)
    last.sendall(frame(write_register()))
    check(receive_reply(last) != CLOSED, "second newcomer", server)
    check(closed_within(served[0], SLACK_S),
          "the longest-idle connection was not dropped", server)
    for connection in (served[1], newcomer):
        connection.sendall(frame(write_register()))
        check(receive_reply(connection) != CLOSED,
              "a connection that was not the longest idle", server)
    for connection in (silent, *served, newcomer, last):
        connection.close()


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    idle_timeout_s = 1
    with ServeProcess(mbhost, module, "--idle-timeout-s",
                      str(idle_timeout_s)) as server:
        frames_answered_or_closed(server)
        back_to_back(server)
        half_request_and_idle(server, idle_timeout_s)
        for text in ("protocol identifier 1 is not Modbus; closing",
                     "function code 131 is no request; no reply",
                     "refused unit 1 function 7: illegal function",
                     "request not whole within its deadline; dropped",
                     "no request within the idle timeout; closed"):
            check(server.logged(text), "no log line: " + text, server)
    with ServeProcess(mbhost, module, "--max-connections", "3") as server:
        eviction(server)
        check(server.logged("dropped the longest-idle connection at the "
                            "limit of 3 connections"), "no eviction line",
              server)
    print("peer limits test passed")


if __name__ == "__main__":
    main()
