"""`mbhost serve` at its connection limit (the default, 256): 300
connections that never send a byte, then 300 whose peer vanished without
a FIN or RST (closed in TCP_REPAIR mode, where the system permits it),
lock no client out: a new client is served each time, and so is one that
was connected and served before the crowd came. The same when the
process runs out of descriptors before it reaches the limit.

Usage: crowd_test.py MBHOST MODULE [--sanitized]
(--sanitized leaves the descriptor limit out: the sanitizers' own checks
need descriptors of their own and fail without them. A Windows build
leaves it out too: the limit is a POSIX one.)
"""

import resource
import socket
import sys
import time

from support.serve_process import ServeProcess, on_windows

TCP_REPAIR = 19  # linux/tcp.h
CROWD = 300
# The deadline of a request, from its connection's start for the first.
REQUEST_DEADLINE_S = 2


def limit_descriptors(descriptors):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                      (descriptors, descriptors))


def answers(connection, value):
    request = bytes([0, 1, 0, 0, 0, 6, 1, 6, 0, 0, value >> 8, value & 0xFF])
    connection.sendall(request)
    return connection.recv(64) == request


def connect(port):
    return socket.create_connection(("127.0.0.1", port), timeout=5)


def vanish(connection):
    """Closes without a word to the peer; False where not permitted."""
    try:
        connection.setsockopt(socket.IPPROTO_TCP, TCP_REPAIR, 1)
    except PermissionError:
        return False
    connection.close()
    return True


def served_again(connection, value, port):
    """A connection of the regular client that answers: connection, or,
    when the crowd's arrival dropped it (newcomers still within their first
    request's deadline keep their places before an answered, idle
    connection), a new one. None when neither answers."""
    try:
        if answers(connection, value):
            return connection
    except OSError:
        pass
    connection.close()
    again = connect(port)
    return again if answers(again, value) else None


def past_first_deadline():
    """Waits until connections made so far have missed the deadline of
    their first request, so that they go before any other."""
    time.sleep(REQUEST_DEADLINE_S + 0.3)


def out_of_descriptors(mbhost, module):
    with ServeProcess(mbhost, module, "--quiet",
                      preexec_fn=limit_descriptors(32)) as server:
        regular = connect(server.port)
        assert answers(regular, 1), "regular client"
        silent = [connect(server.port) for _ in range(40)]
        past_first_deadline()
        with connect(server.port) as newcomer:
            assert answers(newcomer, 2), "new client without descriptors"
        regular = served_again(regular, 3, server.port)
        assert regular, "regular client without descriptors"
        regular.close()
        for connection in silent:
            connection.close()


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    # The descriptor limit is a POSIX one, which sanitizers' own
    # descriptors would not fit.
    if "--sanitized" not in sys.argv[3:] and not on_windows():
        out_of_descriptors(mbhost, module)
    with ServeProcess(mbhost, module, "--quiet") as server:
        regular = connect(server.port)
        assert answers(regular, 1), "regular client"
        silent = [connect(server.port) for _ in range(CROWD)]
        past_first_deadline()
        with connect(server.port) as newcomer:
            assert answers(newcomer, 2), "new client beside silent ones"
        regular = served_again(regular, 3, server.port)
        assert regular, "regular client beside silent ones"
        for connection in silent:
            connection.close()
        vanished = [connect(server.port) for _ in range(CROWD)]
        if all(vanish(connection) for connection in vanished):
            past_first_deadline()
            with connect(server.port) as newcomer:
                assert answers(newcomer, 4), "new client beside half-open ones"
            regular = served_again(regular, 5, server.port)
            assert regular, "regular client beside half-open ones"
        else:
            print("TCP_REPAIR not permitted: half-open peers left out")
        regular.close()
    print("crowd test passed")


if __name__ == "__main__":
    main()
