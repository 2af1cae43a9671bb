"""`mbhost serve` when a connection's thread cannot be started: under an
address-space limit that leaves room for one client thread, a second client
is refused and logged, the first is still served, and once it has gone a
new client is served again. Then a clean stop on SIGTERM.

Usage: thread_limit_test.py MBHOST MODULE
"""

import re
import resource
import signal
import socket
import subprocess
import sys
import threading
import time

GIB = 1 << 30


def limit_threads():
    # Every thread's stack is as large as the stack limit: with 1 GiB
    # stacks and 2.5 GiB of address space, the signal watcher and one
    # client thread fit beside the program, a second client thread not.
    resource.setrlimit(resource.RLIMIT_STACK, (GIB, GIB))
    resource.setrlimit(resource.RLIMIT_AS, (GIB * 5 // 2, GIB * 5 // 2))


def start_server(mbhost, module):
    server = subprocess.Popen(
        [mbhost, "--module", module, "serve", "--port", "0"],
        stderr=subprocess.PIPE, text=True, preexec_fn=limit_threads)
    line = server.stderr.readline()
    match = re.search(r" listening on 127\.0\.0\.1:(\d+)$", line.strip())
    if not match:
        server.kill()
        sys.exit("server did not start: " + line + server.stderr.read())
    log = []
    reader = threading.Thread(target=lambda: log.extend(server.stderr))
    reader.start()
    return server, int(match.group(1)), log, reader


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


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    server, port, log, reader = start_server(mbhost, module)
    try:
        first = connect(port)
        assert answers(first), "first client"
        second = connect(port)
        assert not answers(second), "second client was served"
        assert wait_for(log, "refused a client: cannot start its connection"), \
            "no log line for the refused client"
        assert answers(first), "first client after the refusal"
        first.close()
        assert wait_for(log, "connection closed"), "first client not gone"
        time.sleep(0.2)
        third = connect(port)
        assert answers(third), "a new client after the first left"
        third.close()
        second.close()
    except BaseException:
        server.kill()
        reader.join(5)
        sys.stderr.write("".join(log))
        raise
    server.send_signal(signal.SIGTERM)
    status = server.wait(10)
    reader.join(5)
    assert status == 0, "server status %d after SIGTERM" % status
    print("thread limit test passed")


if __name__ == "__main__":
    main()
