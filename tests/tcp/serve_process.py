"""`mbhost serve` in a subprocess, for the client tests: started on a free
loopback port with its log collected, and stopped by SIGTERM, which must
give a clean exit. As a context manager it stops the server at the end of
the block, or, when the block fails, kills it and shows its log."""

import re
import signal
import subprocess
import sys
import threading


class ServeProcess:
    def __init__(self, mbhost, module, *options, preexec_fn=None):
        self.process = subprocess.Popen(
            [mbhost, "--module", module, "serve", "--port", "0", *options],
            stderr=subprocess.PIPE, text=True, preexec_fn=preexec_fn)
        line = self.process.stderr.readline()
        match = re.search(r" listening on 127\.0\.0\.1:(\d+)$", line.strip())
        if not match:
            self.process.kill()
            sys.exit("server did not start: " + line +
                     self.process.stderr.read())
        self.port = int(match.group(1))
        # Keep reading the log so that the server never blocks on a full
        # pipe.
        self.log = []
        self._reader = threading.Thread(
            target=lambda: self.log.extend(self.process.stderr))
        self._reader.start()

    def stop(self):
        """SIGTERM; the server must end by itself with status 0."""
        self.process.send_signal(signal.SIGTERM)
        status = self.process.wait(10)
        self._reader.join(5)
        if status != 0:
            raise AssertionError("server status %d after SIGTERM" % status)

    def kill(self):
        """Ends the server at once and shows what it logged."""
        self.process.kill()
        self._reader.join(5)
        sys.stderr.write("".join(self.log))

    def __enter__(self):
        return self

    def __exit__(self, failure, *_):
        if failure is None:
            self.stop()
        else:
            self.kill()
        return False
