"""`mbhost serve` and stop signals at any moment: started with SIGTERM and
SIGINT blocked (a mask that a supervisor passes across exec), a signal
sent at once, before the program has even been loaded, still gives a
clean stop with status 0; so does one sent during the start or while
serving, and one sent while a preload waits for input that never comes
or reads an input that never ends.

Usage: stop_signal_test.py MBHOST MODULE
"""

import os
import signal
import subprocess
import sys
import tempfile
import time

from support.serve_test import check

STOP_SIGNALS = {signal.SIGTERM, signal.SIGINT}


def serve(mbhost, module, *options, **popen):
    return subprocess.Popen(
        [mbhost, "--module", module, "serve", "--port", "0", "--quiet",
         *options],
        stderr=subprocess.DEVNULL,
        preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK,
                                                  STOP_SIGNALS),
        **popen)


def stop_during_preload(mbhost, module):
    """A preload that waits for a writer that never comes, and one that
    reads statements without end: SIGTERM still stops serve cleanly."""
    with tempfile.TemporaryDirectory() as directory:
        fifo = os.path.join(directory, "never-written")
        os.mkfifo(fifo)
        endless = subprocess.Popen(["yes", "advance 1"],
                                   stdout=subprocess.PIPE)
        cases = {
            "a fifo without a writer": serve(mbhost, module, "--preload",
                                             fifo),
            "an endless pipe": serve(mbhost, module, "--preload",
                                     "/dev/stdin", stdin=endless.stdout),
        }
        endless.stdout.close()
        time.sleep(0.3)
        for name, server in cases.items():
            check(server.poll() is None,
                  "serve ended by itself during %s" % name)
            server.send_signal(signal.SIGTERM)
            status = server.wait(10)
            check(status == 0,
                  "status %d after SIGTERM during %s" % (status, name))
        endless.kill()
        endless.wait()


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    for delay in (0, 0, 0, 0.0005, 0.001, 0.002, 0.005, 0.05, 0.3):
        for stop in (signal.SIGTERM, signal.SIGINT):
            server = serve(mbhost, module)
            time.sleep(delay)
            server.send_signal(stop)
            status = server.wait(10)
            check(status == 0, "status %d after %s at %.4f s" %
                  (status, stop.name, delay))
    stop_during_preload(mbhost, module)
    print("stop signal test passed")


if __name__ == "__main__":
    main()
