"""Fair eviction at the connection limit: a client that connects anew for
each poll must never be dropped between its connect and its request. A
flood of clients, each connecting, sending one request, taking its reply
and then lingering with the socket open, keeps `mbhost serve
--max-connections 50` at its limit all along, while a well-behaved client
connects, writes, reads the reply and closes, 200 times. A fresh
connection within its first request deadline goes only after every
answered idle one, so the well-behaved client loses no poll (no reset, no
end before its reply).

Usage: eviction_fairness_test.py MBHOST MODULE
"""

import collections
import sys
import threading
import time

from support.modbus_raw import CLOSED, Exchange, write_register_pdu
from support.serve_test import ServeProcess, check

MAX_CONNECTIONS = 50
POLLS = 200
FLOOD_THREADS = 4
# Each flood thread keeps this many of its connections open (beyond the
# limit together); older ones it closes, the server has dropped them.
LINGERING_PER_THREAD = 40
# At least this many flood connections in all, however fast the polls.
LEAST_FLOOD = 2000


def write(value):
    return write_register_pdu(1, value)


class Flood:
    def __init__(self, port):
        self.port = port
        self.stop = threading.Event()
        self.count = 0
        self.lingering = 0
        self._lock = threading.Lock()
        self._threads = [threading.Thread(target=self._run)
                         for _ in range(FLOOD_THREADS)]

    def start(self):
        for thread in self._threads:
            thread.start()

    def join(self):
        self.stop.set()
        for thread in self._threads:
            thread.join(60)

    def _run(self):
        kept = collections.deque()
        while not self.stop.is_set() or self.count < LEAST_FLOOD:
            try:
                link = Exchange(self.port)
                answered = link.ask(write(1)) != CLOSED
            except OSError:
                continue
            kept.append(link)
            with self._lock:
                self.count += 1
                self.lingering += answered
            while len(kept) > LINGERING_PER_THREAD:
                kept.popleft().close()
        for link in kept:
            link.close()


def poll(port, value):
    """'' when the poll was answered, else what went wrong."""
    try:
        with Exchange(port) as link:
            reply = link.ask(write(value))
    except OSError as error:
        return repr(error)
    if reply == CLOSED:
        return "closed before the reply"
    return "" if reply == write(value) else "reply %s" % reply.hex()


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    with ServeProcess(mbhost, module, "--max-connections",
                      str(MAX_CONNECTIONS)) as server:
        flood = Flood(server.port)
        flood.start()
        try:
            # The server is at its limit before the first poll.
            deadline = time.monotonic() + 30
            while flood.lingering < 2 * MAX_CONNECTIONS:
                check(time.monotonic() < deadline,
                      "the flood did not get going", server)
                time.sleep(0.01)
            start = time.monotonic()
            lost = []
            for i in range(POLLS):
                outcome = poll(server.port, i)
                if outcome:
                    lost.append((i, outcome))
            polling_s = time.monotonic() - start
        finally:
            flood.join()
        evictions = sum("dropped the longest-idle connection" in line
                        for line in server.log)
        print("%d polls in %.1f s beside %d flood connections; %d lost; "
              "%d evictions logged" % (POLLS, polling_s, flood.count,
                                       len(lost), evictions))
        check(not lost, "polls lost at the connection limit: %d of %d, "
              "first %r" % (len(lost), POLLS, lost[:5]))
        check(evictions >= POLLS, "the server was not kept at its limit: %d "
              "evictions" % evictions)
    print("eviction fairness test passed")


if __name__ == "__main__":
    main()
