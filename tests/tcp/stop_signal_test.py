"""`mbhost serve` and stop signals at any moment: started with SIGTERM and
SIGINT blocked (a mask that a supervisor passes across exec), a signal
sent at once, before the program has even been loaded, still gives a
clean stop with status 0; so does one sent during the start or while
serving.

Usage: stop_signal_test.py MBHOST MODULE
"""

import signal
import subprocess
import sys
import time

STOP_SIGNALS = {signal.SIGTERM, signal.SIGINT}


def serve(mbhost, module):
    return subprocess.Popen(
        [mbhost, "--module", module, "serve", "--port", "0", "--quiet"],
        stderr=subprocess.DEVNULL,
        preexec_fn=lambda: signal.pthread_sigmask(signal.SIG_BLOCK,
                                                  STOP_SIGNALS))


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    for delay in (0, 0, 0, 0.0005, 0.001, 0.002, 0.005, 0.05, 0.3):
        for stop in (signal.SIGTERM, signal.SIGINT):
            server = serve(mbhost, module)
            time.sleep(delay)
            server.send_signal(stop)
            status = server.wait(10)
            if status != 0:
                sys.exit("status %d after %s at %.4f s" %
                         (status, stop.name, delay))
    print("stop signal test passed")


if __name__ == "__main__":
    main()
