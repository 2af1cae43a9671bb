"""What a TLS listener of `mbhost serve` can be made to hold, by peers that
need no certificate and do no cryptography of their own:

- a request whose TLS record trickles in a byte at a time is dropped at
  the request deadline, not held until the idle timeout;
- a flood of stalled handshakes at a small connection limit leaves the
  server's descriptors and threads bounded by that limit, while a client
  that polls all along is served, on a new connection when the flood's
  newcomers took the place of its idle one;
- a stop with handshakes in flight ends the server at once.

Usage: tls_bounds_test.py MBHOST MODULE
"""
import os
import socket
import ssl
import struct
import sys
import tempfile
import time

from support import tls_certificates
from support.modbus_raw import (Exchange, closed_within, connect,
                                exception_of, frame, write_register_pdu)
from support.serve_test import (ServeProcess, check, host_path, on_windows,
                                stop_signal)

READ_REGISTER = struct.pack(">BHH", 3, 10, 1)
REQUEST_DEADLINE_S = 2
# The deadline, and what an emulator on a loaded machine may add to it.
CLOSE_WITHIN_S = REQUEST_DEADLINE_S + 5
LIMIT = 8
FLOOD = 300


def client_context(certificates, name="operator"):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(certificates.ca)
    context.load_cert_chain(certificates.client(name),
                            certificates.client_key(name))
    return context


class MemoryTlsClient:
    """A TLS client whose records this test sends itself, byte by byte if
    it likes, over a raw socket."""

    def __init__(self, port, context):
        self.socket = connect(port, timeout=10)
        self.incoming, self.outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
        self.tls = context.wrap_bio(self.incoming, self.outgoing,
                                    server_hostname="127.0.0.1")
        while True:
            try:
                self.tls.do_handshake()
                break
            except ssl.SSLWantReadError:
                self.socket.sendall(self.outgoing.read())
                data = self.socket.recv(65536)
                if not data:
                    raise ConnectionError("closed during the handshake")
                self.incoming.write(data)
        self.socket.sendall(self.outgoing.read())

    def record(self, plaintext):
        """The TLS record that carries plaintext, unsent."""
        self.tls.write(plaintext)
        return self.outgoing.read()


def check_slow_record(server, certificates):
    client = MemoryTlsClient(server.port, client_context(certificates))
    record = client.record(frame(READ_REGISTER))
    started = time.monotonic()
    # Well within the idle timeout and far beyond the request deadline, if
    # the server held it that long.
    for byte in record[:-1]:
        try:
            client.socket.sendall(bytes([byte]))
        except OSError:
            break
        if time.monotonic() - started > CLOSE_WITHIN_S:
            break
        time.sleep(0.25)
    check(closed_within(client.socket, 1),
          "a trickled record held for %.1f s" % (time.monotonic() - started),
          server)
    check(time.monotonic() - started < CLOSE_WITHIN_S + 1,
          "a trickled record dropped after the request deadline", server)
    check(server.logged("request not whole within its deadline"),
          "no deadline log line for the trickled record", server)
    client.socket.close()


def descriptors_and_threads(pid):
    descriptors = len(os.listdir("/proc/%d/fd" % pid))
    with open("/proc/%d/status" % pid) as status:
        threads = next(int(line.split()[1]) for line in status
                       if line.startswith("Threads:"))
    return descriptors, threads


def check_flood(server, certificates):
    """A poller beside a flood of stalled handshakes that each take the
    place of the longest-idle connection."""
    context = client_context(certificates)
    poller = served_again(None, 0, server.port, context)
    check(poller, "poller before the flood", server)
    pid = server.process.pid
    before = descriptors_and_threads(pid)
    hello = tls_certificates.client_hello()[:40]
    stalled = []
    most = (0, 0)
    for i in range(FLOOD):
        peer = socket.create_connection(("127.0.0.1", server.port), 5)
        peer.sendall(hello)
        stalled.append(peer)
        if i % 10 == 0:
            poller = served_again(poller, i + 1, server.port, context)
            check(poller, "poll %d lost in the flood" % (i + 1), server)
            now = descriptors_and_threads(pid)
            most = (max(most[0], now[0]), max(most[1], now[1]))
    # Each event loop's own few descriptors (at most one loop a core),
    # made as it takes its first connection; the limit's connections; the
    # dropped ones that their loops are still closing, which the server
    # keeps below the limit; and the one being accepted.
    bound = before[0] + 3 * (os.cpu_count() or 1) + 2 * LIMIT + 1
    check(most[0] <= bound,
          "%d descriptors under the flood, %d before it" % (most[0],
                                                             before[0]),
          server)
    check(most[1] == before[1],
          "%d threads under the flood, %d before it" % (most[1], before[1]),
          server)
    for peer in stalled:
        peer.close()
    poller.connection.close()


def ssl_client(port, context):
    return context.wrap_socket(connect(port, timeout=10),
                               server_hostname="127.0.0.1")


def served_again(poller, value, port, context):
    """A poller that answers a write of value: poller, or a new one when
    the server dropped it to make room. None when neither answers."""
    if poller is not None:
        if answered(poller, value):
            return poller
        poller.connection.close()
    try:
        again = Exchange(port, connection=ssl_client(port, context))
    except (ssl.SSLError, OSError):
        return None
    return again if answered(again, value) else None


def answered(exchange, value):
    """Whether a write of value gets its echo."""
    return exception_of(exchange.ask(write_register_pdu(0, value)), 6) == 0


def check_stop_in_flight(mbhost, module, secure):
    server = ServeProcess(mbhost, module, *secure)
    hello = tls_certificates.client_hello()[:40]
    stalled = [connect(server.port) for _ in range(LIMIT)]
    for peer in stalled:
        peer.sendall(hello)
    check(server.logged("(%d open)" % LIMIT), "the stalled peers", server)
    started = time.monotonic()
    server.process.send_signal(stop_signal())
    status = server.process.wait(10)
    took = time.monotonic() - started
    check(status == 0, "status %d after the stop" % status, server)
    check(took < 1, "stopping took %.1f s with handshakes in flight" % took,
          server)
    for peer in stalled:
        peer.close()


def main():
    mbhost, module = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as directory:
        certificates = tls_certificates.make(directory)
        secure = tls_certificates.serve_options(certificates, host_path,
                                                "operator=read,write")
        with ServeProcess(mbhost, module, *secure) as server:
            check_slow_record(server, certificates)
        if not on_windows():
            # The descriptors and threads of the server, as Linux shows them.
            with ServeProcess(mbhost, module, *secure, "--max-connections",
                              str(LIMIT), "--quiet") as server:
                check_flood(server, certificates)
        check_stop_in_flight(mbhost, module, secure)
    print("tls bounds: every check passed")


if __name__ == "__main__":
    main()
