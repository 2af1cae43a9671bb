"""libmodbus's own unit-test client against `mbhost serve` on port 1502,
the client's fixed address, with the memory it expects preloaded
(unit_test_client.scn). The client runs its steps in order and stops at
the first that fails; its later steps expect a server with a small
mapping ("illegal data address" outside it) and a few test hooks, which
this server is not. So the test passes when every step up to and
including its read/write multiple registers (FC 23) and mask write (FC 22)
steps passed, and it names the first step that failed, if any.

Usage: unit_test_client_test.py UNIT_TEST_CLIENT MBHOST MODULE
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(__file__), ".."))
from support.serve_test import ServeProcess, check  # noqa: E402

PORT = 1502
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


def main():
    client, mbhost, module = sys.argv[1:4]
    preload = os.path.join(os.path.dirname(os.path.abspath(__file__)),
                           "unit_test_client.scn")
    with ServeProcess(mbhost, module, "--preload", preload,
                      port=PORT) as server:
        try:
            run = subprocess.run([client, "tcp"], capture_output=True,
                                 text=True, timeout=60)
        except subprocess.TimeoutExpired as timeout:
            check(False, "the unit-test client did not end within 60 s:\n%s"
                  % (timeout.stdout or ""))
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
