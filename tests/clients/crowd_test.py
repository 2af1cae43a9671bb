"""`mbhost serve` at its connection limit (the default, 256): 300
connections that never send a byte, then 300 whose peer vanished without
a FIN or RST (closed in TCP_REPAIR mode), lock no client out: a new client
is served each time, and so is one that was connected and served before
the crowd came. The same when the process runs out of descriptors before
it reaches the limit. serve raises a soft descriptor limit to the hard one
and names it at start-up, with a warning when --max-connections does not
fit in it; on Windows it names no limit.

Usage: crowd_test.py MBHOST MODULE [--sanitized] [--half-open]
(--sanitized leaves the descriptor limit out: the sanitizers' own checks
need descriptors of their own and fail without them. A Windows build
leaves it out too: the limit is a POSIX one.)
--half-open: the crowd of vanished peers alone, which ends as skipped
where the system does not permit TCP_REPAIR; without it, the rest.
"""

import resource
import socket
import sys
import time

from support.modbus_raw import connect as connect_to, write_echoed
from support.serve_test import ServeProcess, check, on_windows, skip

TCP_REPAIR = 19  # linux/tcp.h
CROWD = 300
# The deadline of a request, from its connection's start for the first.
REQUEST_DEADLINE_S = 2


def limit_descriptors(descriptors):
    return lambda: resource.setrlimit(resource.RLIMIT_NOFILE,
                                      (descriptors, descriptors))


def connect(port):
    return connect_to(port, timeout=5)


def repair_permitted():
    """Whether the system lets this process put a socket in TCP_REPAIR
    mode."""
    with socket.socket() as probe:
        try:
            probe.setsockopt(socket.IPPROTO_TCP, TCP_REPAIR, 1)
        except PermissionError:
            return False
    return True


def vanish(connection):
    """Closes without a word to the peer."""
    connection.setsockopt(socket.IPPROTO_TCP, TCP_REPAIR, 1)
    connection.close()


def served_again(connection, value, port):
    """A connection of the regular client that answers: connection, or,
    when the crowd's arrival dropped it (newcomers still within their first
    request's deadline keep their places before an answered, idle
    connection), a new one. None when neither answers."""
    if write_echoed(connection, value):
        return connection
    connection.close()
    again = connect(port)
    return again if write_echoed(again, value) else None


def past_first_deadline():
    """Waits until connections made so far have missed the deadline of
    their first request, so that they go before any other."""
    time.sleep(REQUEST_DEADLINE_S + 0.3)


def out_of_descriptors(mbhost, module):
    with ServeProcess(mbhost, module, "--quiet",
                      preexec_fn=limit_descriptors(32)) as server:
        regular = connect(server.port)
        check(write_echoed(regular, 1), "regular client", server)
        silent = [connect(server.port) for _ in range(40)]
        past_first_deadline()
        with connect(server.port) as newcomer:
            check(write_echoed(newcomer, 2),
                  "new client without descriptors", server)
        regular = served_again(regular, 3, server.port)
        check(regular, "regular client without descriptors", server)
        regular.close()
        for connection in silent:
            connection.close()


def descriptors_raised(mbhost, module):
    """A soft descriptor limit below the hard one is raised to it: twice as
    many clients as the soft limit holds are all served at once."""
    soft, hard = 64, 1024
    with ServeProcess(mbhost, module, "--quiet", "--max-connections", "65536",
                      preexec_fn=lambda: resource.setrlimit(
                          resource.RLIMIT_NOFILE, (soft, hard))) as server:
        check(server.logged("mbhost serve: descriptors: up to %d\n" % hard),
              "no descriptor line", server)
        check(server.logged("warning: --max-connections 65536 needs 65568 "
                            "descriptors, and this process may have only "
                            "%d open: about %d connections fit" %
                            (hard, hard - 32)), "no warning", server)
        clients = []
        for value in range(2 * soft):
            clients.append(connect(server.port))
            check(write_echoed(clients[-1], value),
                  "client %d not served" % value, server)
        check(all(write_echoed(client, 1) for client in clients),
              "a client was dropped", server)
        for client in clients:
            client.close()


def no_descriptor_limit(mbhost, module):
    with ServeProcess(mbhost, module, "--max-connections", "65536") as server:
        check(server.logged("mbhost serve: descriptors: no limit"),
              "no descriptor line", server)
        check(not server.logged("warning: --max-connections", seconds=0),
              "a warning of descriptors", server)


def silent_crowd(mbhost, module):
    with ServeProcess(mbhost, module, "--quiet") as server:
        regular = connect(server.port)
        check(write_echoed(regular, 1), "regular client", server)
        silent = [connect(server.port) for _ in range(CROWD)]
        past_first_deadline()
        with connect(server.port) as newcomer:
            check(write_echoed(newcomer, 2), "new client beside silent ones",
                  server)
        regular = served_again(regular, 3, server.port)
        check(regular, "regular client beside silent ones", server)
        for connection in silent:
            connection.close()
        regular.close()


def half_open_crowd(mbhost, module):
    with ServeProcess(mbhost, module, "--quiet") as server:
        regular = connect(server.port)
        check(write_echoed(regular, 1), "regular client", server)
        vanished = [connect(server.port) for _ in range(CROWD)]
        for connection in vanished:
            vanish(connection)
        past_first_deadline()
        with connect(server.port) as newcomer:
            check(write_echoed(newcomer, 4),
                  "new client beside half-open ones", server)
        regular = served_again(regular, 5, server.port)
        check(regular, "regular client beside half-open ones", server)
        regular.close()


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    options = sys.argv[3:]
    if "--half-open" in options:
        if not repair_permitted():
            skip("TCP_REPAIR is not permitted here: no half-open peers")
        half_open_crowd(mbhost, module)
        print("crowd test, half-open peers, passed")
        return
    # The descriptor limit is a POSIX one, which sanitizers' own
    # descriptors would not fit.
    if "--sanitized" not in options and not on_windows():
        out_of_descriptors(mbhost, module)
        descriptors_raised(mbhost, module)
    if on_windows():
        no_descriptor_limit(mbhost, module)
    silent_crowd(mbhost, module)
    print("crowd test passed")


if __name__ == "__main__":
    main()
