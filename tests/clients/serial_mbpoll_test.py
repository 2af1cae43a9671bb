"""mbpoll in RTU mode against `mbhost serve --serial` on a pair of
pseudo-terminals: writes and reads of holding registers and coils on
units 1 and 2, a refused read, and the server ID that mbpoll reports over
RTU only.

Usage: serial_mbpoll_test.py MBHOST MODULE
"""

import re
import subprocess
import sys

from support.serial_pair import SerialPair
from support.serve_test import ServeProcess, check

# One value a line, as "[1]: \t11".
VALUE = re.compile(r"^\[\d+\]:\s*(\S+)", re.MULTILINE)


class Mbpoll:
    """mbpoll on the client's end of a line at serve's default settings."""

    def __init__(self, device, server):
        self.device = device
        self.server = server

    def run(self, *options, writes=()):
        """(exit status, output) of one poll with options, which writes the
        values writes when given."""
        run = subprocess.run(
            ["mbpoll", "-m", "rtu", "-b", "19200", "-P", "even", "-1",
             "-o", "1", *options, self.device,
             *(["--", *writes] if writes else [])],
            capture_output=True, text=True, timeout=30)
        return run.returncode, run.stdout + run.stderr

    def write(self, *options, writes):
        status, output = self.run(*options, writes=writes)
        check(status == 0, "mbpoll %s: %s" % (" ".join(options), output),
              self.server)

    def values(self, *options):
        status, output = self.run(*options)
        check(status == 0, "mbpoll %s: %s" % (" ".join(options), output),
              self.server)
        return VALUE.findall(output)


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    with SerialPair() as pair:
        device = pair.program_name(pair.server_end)
        with ServeProcess(mbhost, module, "--serial", device, "--units",
                          "1,2", port=None) as server:
            check(server.logged("serial %s: open" % device), "line open",
                  server)
            mbpoll = Mbpoll(pair.client_end, server)
            mbpoll.write("-a", "1", "-t", "4", "-r", "1",
                         writes=("11", "22", "33", "44"))
            mbpoll.write("-a", "2", "-t", "4", "-r", "3", writes=("7",))
            mbpoll.write("-a", "2", "-t", "0", "-r", "1",
                         writes=("1", "0", "1", "1"))
            for args, expected in (
                    (("-a", "1", "-t", "4", "-r", "1", "-c", "4"),
                     ["11", "22", "33", "44"]),
                    (("-a", "2", "-t", "4", "-r", "1", "-c", "3"),
                     ["0", "0", "7"]),
                    (("-a", "2", "-t", "0", "-r", "1", "-c", "5"),
                     ["1", "0", "1", "1", "0"])):
                got = mbpoll.values(*args)
                check(got == expected, "mbpoll %s: %r" % (" ".join(args), got),
                      server)
            # Unit 1 has no coils.
            status, output = mbpoll.run("-a", "1", "-t", "0", "-r", "1")
            check(status != 0 and "Target device failed to respond" in output,
                  "refused read: " + output, server)
            status, output = mbpoll.run("-a", "2", "-u")
            check(status == 0 and "Id    : 0x02" in output and
                  "Status: On" in output and "MODBUS SERVER" in output,
                  "server ID: " + output, server)
    print("serial mbpoll test passed")


if __name__ == "__main__":
    main()
