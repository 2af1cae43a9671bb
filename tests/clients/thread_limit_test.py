"""`mbhost serve` when a connection's thread cannot be started: under an
address-space limit that leaves room for one client thread, a second client
takes the place of the first, idle one, as at the connection limit: the
first is dropped and logged, the second served at once, not after the
idle timeout. Then a clean stop on SIGTERM.

Under the same limit, 20 clients that each take a reply and stay idle,
held open, and a newcomer after them: each is served at once, not after
the idle timeout, and the idle ones are closed.

Usage: thread_limit_test.py MBHOST MODULE
"""

import resource
import socket
import sys
import time

from support.modbus_raw import closed_within
from support.serve_process import ServeProcess

GIB = 1 << 30


def limit_threads():
    # Every thread's stack is as large as the stack limit: with 1 GiB
    # stacks and 2.5 GiB of address space, the signal watcher and one
    # client thread fit beside the program, a second client thread not.
    resource.setrlimit(resource.RLIMIT_STACK, (GIB, GIB))
    resource.setrlimit(resource.RLIMIT_AS, (GIB * 5 // 2, GIB * 5 // 2))


def write_register(unit, address, value):
    return bytes([0, 1, 0, 0, 0, 6, unit, 6, address >> 8, address & 0xFF,
                  value >> 8, value & 0xFF])


def answers(connection):
    request = write_register(1, 0, 7)
    try:
        connection.sendall(request)
        return connection.recv(64) == request
    except OSError:
        return False


def connect(port):
    connection = socket.create_connection(("127.0.0.1", port), timeout=5)
    return connection


def wait_for(log, text):
    for _ in range(100):
        if any(text in line for line in log):
            return True
        time.sleep(0.05)
    return False


def idle_crowd(server, count=20):
    """Clients that each take their reply and stay idle, held open: when a
    newcomer's thread cannot start, the server drops the longest-idle one
    and starts the thread again, so every newcomer is served at once, and
    at the end only the last of them is left."""
    idle = []
    for i in range(count):
        connection = connect(server.port)
        start = time.monotonic()
        served = answers(connection)
        took = time.monotonic() - start
        assert served, "idle client %d of %d not served" % (i + 1, count)
        # Far less than the 60 s idle timeout that would otherwise make
        # room.
        assert took < 5, "idle client %d served after %.1f s" % (i + 1, took)
        idle.append(connection)
    newcomer = connect(server.port)
    assert answers(newcomer), "a client beside %d idle ones" % count
    for i, connection in enumerate(idle):
        assert closed_within(connection, 5), \
            "idle client %d of %d still open" % (i + 1, count)
    assert answers(newcomer), "the newcomer after the drops"
    for connection in (*idle, newcomer):
        connection.close()


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    with ServeProcess(mbhost, module, preexec_fn=limit_threads) as server:
        first = connect(server.port)
        assert answers(first), "first client"
        second = connect(server.port)
        assert answers(second), "second client not served"
        assert wait_for(server.log, "dropped the longest-idle connection "
                        "for lack of memory"), "no log line for the drop"
        assert not answers(first), "the idle first client was not dropped"
        assert answers(second), "second client after the drop"
        second.close()
        first.close()
    with ServeProcess(mbhost, module, preexec_fn=limit_threads) as server:
        idle_crowd(server)
    print("thread limit test passed")


if __name__ == "__main__":
    main()
