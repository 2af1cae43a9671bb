"""`mbhost serve` at its connection limit (the default, 256): 300
connections that never send a byte, then 300 whose peer vanished without
a FIN or RST (closed in TCP_REPAIR mode, where the system permits it),
lock no client out: a new client is served each time, and so is one that
was connected and served before the crowd came. The same when the
process runs out of descriptors before it reaches the limit.

Usage: crowd_test.py MBHOST MODULE [--sanitized]
(--sanitized leaves the descriptor limit out: the sanitizers' own checks
need descriptors of their own and fail without them.)
"""

import re
import resource
import signal
import socket
import subprocess
import sys
import threading

TCP_REPAIR = 19  # linux/tcp.h
CROWD = 300


def start_server(mbhost, module, descriptors=None):
    def limit():
        if descriptors:
            resource.setrlimit(resource.RLIMIT_NOFILE,
                               (descriptors, descriptors))
    server = subprocess.Popen(
        [mbhost, "--module", module, "serve", "--port", "0", "--quiet"],
        stderr=subprocess.PIPE, text=True, preexec_fn=limit)
    line = server.stderr.readline()
    match = re.search(r" listening on 127\.0\.0\.1:(\d+)$", line.strip())
    if not match:
        server.kill()
        sys.exit("server did not start: " + line)
    threading.Thread(target=server.stderr.read, daemon=True).start()
    return server, int(match.group(1))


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


def stop(server):
    server.send_signal(signal.SIGTERM)
    status = server.wait(10)
    assert status == 0, "server status %d after SIGTERM" % status


def out_of_descriptors(mbhost, module):
    server, port = start_server(mbhost, module, descriptors=32)
    try:
        regular = connect(port)
        assert answers(regular, 1), "regular client"
        silent = [connect(port) for _ in range(40)]
        with connect(port) as newcomer:
            assert answers(newcomer, 2), "new client without descriptors"
        assert answers(regular, 3), "regular client without descriptors"
        regular.close()
        for connection in silent:
            connection.close()
    except BaseException:
        server.kill()
        raise
    stop(server)


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    if "--sanitized" not in sys.argv[3:]:
        out_of_descriptors(mbhost, module)
    server, port = start_server(mbhost, module)
    try:
        regular = connect(port)
        assert answers(regular, 1), "regular client"
        silent = [connect(port) for _ in range(CROWD)]
        with connect(port) as newcomer:
            assert answers(newcomer, 2), "new client beside silent ones"
        assert answers(regular, 3), "regular client beside silent ones"
        for connection in silent:
            connection.close()
        vanished = [connect(port) for _ in range(CROWD)]
        if all(vanish(connection) for connection in vanished):
            with connect(port) as newcomer:
                assert answers(newcomer, 4), "new client beside half-open ones"
            assert answers(regular, 5), "regular client beside half-open ones"
        else:
            print("TCP_REPAIR not permitted: half-open peers left out")
        regular.close()
    except BaseException:
        server.kill()
        raise
    stop(server)
    print("crowd test passed")


if __name__ == "__main__":
    main()
