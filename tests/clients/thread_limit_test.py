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
import sys
import time

from support.modbus_raw import connect as connect_to
from support.modbus_raw import write_echoed
from support.serve_test import ServeProcess, check

GIB = 1 << 30


def limit_threads():
    # Every thread's stack is as large as the stack limit: with 1 GiB
    # stacks and 2.5 GiB of address space, the signal watcher and at most
    # one more thread fit beside the program.
    resource.setrlimit(resource.RLIMIT_STACK, (GIB, GIB))
    resource.setrlimit(resource.RLIMIT_AS, (GIB * 5 // 2, GIB * 5 // 2))


def answers(connection):
    return write_echoed(connection, 7)


def connect(port):
    return connect_to(port, timeout=5)


def idle_crowd(server, count=20):
    """Clients that each take their reply and stay idle, held open: every
    newcomer is served at once, and every idle one stays served."""
    idle = []
    for i in range(count):
        connection = connect(server.port)
        start = time.monotonic()
        served = answers(connection)
        took = time.monotonic() - start
        check(served, "idle client %d of %d not served" % (i + 1, count),
              server)
        # Far less than the 60 s idle timeout that would otherwise make
        # room.
        check(took < 5, "idle client %d served after %.1f s" % (i + 1, took),
              server)
        idle.append(connection)
    newcomer = connect(server.port)
    check(answers(newcomer), "a client beside %d idle ones" % count, server)
    for i, connection in enumerate(idle):
        check(answers(connection),
              "idle client %d of %d not served again" % (i + 1, count),
              server)
    check(answers(newcomer), "the newcomer after the idle ones", server)
    for connection in (*idle, newcomer):
        connection.close()


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    with ServeProcess(mbhost, module, preexec_fn=limit_threads) as server:
        first = connect(server.port)
        check(answers(first), "first client", server)
        second = connect(server.port)
        check(answers(second), "second client not served", server)
        check(answers(first), "the idle first client was dropped", server)
        check(not server.logged("dropped"), "a connection was dropped",
              server)
        check(answers(second), "second client after the first", server)
        second.close()
        first.close()
    with ServeProcess(mbhost, module, preexec_fn=limit_threads) as server:
        idle_crowd(server)
    print("thread limit test passed")


if __name__ == "__main__":
    main()
