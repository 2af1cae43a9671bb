"""libmodbus's own unit-test client against `mbhost serve` with the
memory it expects preloaded (unit_test_client.scn): over TCP on port 1502,
the client's fixed address, or, with rtu, on a serial line at the
client's fixed device, /dev/ttyUSB1, which links to one end of a pair of
pseudo-terminals (under Wine mbhost.exe serves the other end as a COM
port). The client runs its steps in order and stops at the first that
fails; its later steps expect a server with a small mapping ("illegal
data address" outside it) and a few test hooks, which this server is not.
So the test passes when every step up to and including its read/write
multiple registers (FC 23) and mask write (FC 22) steps passed, and it
names the first step that failed, if any. It is skipped where
/dev/ttyUSB1 cannot be made: it exists already, or this user may not
create it.

Usage: unit_test_client_test.py UNIT_TEST_CLIENT MBHOST MODULE [rtu]
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support.serial_pair import SerialPair  # noqa: E402
from support.serve_test import (ServeProcess, check, host_path,  # noqa: E402
                                skip)

PORT = 1502
# The client's serial line: 115200 baud 8N1, to station 17.
RTU_DEVICE = "/dev/ttyUSB1"
RTU_LINE = ("--baud", "115200", "--parity", "none", "--stop-bits", "1",
            "--units", "17")
# The steps that must have passed, by the text the client prints.
REQUIRED = ("modbus_write_and_read_registers", "Write mask")

# The client's debug output: the bytes of each frame sent ([..]) and
# received (<..>), and its wait for a reply.
FRAME_BYTES = re.compile(r"(\[[0-9A-F]{2}\])+|(<[0-9A-F]{2}>)+")
STEP = re.compile(r"^(\d+(?:-[A-Z])?/\d+ [^:]+|\* [^:]+): ?(.*)$")
FAILURE = re.compile(r"^Line \d+: assertion error|FAILED")


def steps_of(output):
    """[name, result] for each step the client began, in order: result
    "OK", the client's text of the failed assertion, or None for a step
    that never reported."""
    steps = []
    for line in output.splitlines():
        line = FRAME_BYTES.sub("", line)
        if line.startswith("Waiting for a confirmation"):
            continue
        match = STEP.match(line)
        if match:
            steps.append([match.group(1), None])
            line = match.group(2)
        line = line.strip()
        if not steps or not line:
            continue
        if FAILURE.search(line):
            steps[-1][1] = line
        elif line.startswith("OK") and steps[-1][1] is None:
            steps[-1][1] = "OK"
    return steps


def run_client(client, mode, server):
    """The unit-test client's run in mode, against server."""
    try:
        return subprocess.run([client, mode], capture_output=True, text=True,
                              timeout=60)
    except subprocess.TimeoutExpired as timeout:
        check(False, "the unit-test client did not end within 60 s:\n%s"
              % (timeout.stdout or ""), server)


def over_tcp(client, mbhost, module, preload):
    with ServeProcess(mbhost, module, "--preload", preload,
                      port=PORT) as server:
        return run_client(client, "tcp", server), server


def link_rtu_device(end):
    """Makes RTU_DEVICE a link to end, or skips the test. A link that a
    killed run left behind, into a pair that has gone, is taken back."""
    if os.path.islink(RTU_DEVICE) and not os.path.exists(RTU_DEVICE) and \
            "/serial-pair-" in os.readlink(RTU_DEVICE):
        os.unlink(RTU_DEVICE)
    try:
        os.symlink(end, RTU_DEVICE)
    except FileExistsError:
        skip(RTU_DEVICE + " exists already: it is not this test's to replace")
    except OSError as error:
        skip("cannot make %s, the unit-test client's serial line: %s" %
             (RTU_DEVICE, error.strerror))


def over_rtu(client, mbhost, module, preload):
    with SerialPair() as pair:
        link_rtu_device(pair.client_end)
        device = pair.program_name(pair.server_end)
        try:
            with ServeProcess(mbhost, module, "--preload", host_path(preload),
                              "--serial", device, *RTU_LINE,
                              port=None) as server:
                check(server.logged("serial %s: open" % device),
                      "line open", server)
                return run_client(client, "rtu", server), server
        finally:
            os.unlink(RTU_DEVICE)


def main():
    client, mbhost, module = sys.argv[1:4]
    over = over_rtu if sys.argv[4:] == ["rtu"] else over_tcp
    preload = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                           "unit_test_client.scn")
    run, server = over(client, mbhost, module, preload)
    steps = steps_of(run.stdout)
    for name, result in steps:
        print("%-60s %s" % (name, result))
    failed = [i for i, (_, result) in enumerate(steps) if result != "OK"]
    first_failure = failed[0] if failed else len(steps)
    if failed:
        print("first failing step: %s (%s)" % (steps[first_failure][0],
                                               steps[first_failure][1]))
    else:
        print("every step passed (client status %d)" % run.returncode)
    for required in REQUIRED:
        index = next((i for i, (name, _) in enumerate(steps)
                      if required in name), None)
        check(index is not None and index < first_failure,
              "the step '%s' %s; the client's output ends:\n%s%s" %
              (required, "never ran" if index is None else "failed",
               run.stdout[-4000:], run.stderr), server)
    print("libmodbus unit-test client test passed")


if __name__ == "__main__":
    main()
