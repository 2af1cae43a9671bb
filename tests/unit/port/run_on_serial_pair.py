"""Runs a test program beside a pair of joined serial lines
(support/serial_pair.py), whose ends it names in the program's
environment, as the program opens them (under Wine COM ports):

  MODBUS_SERVER_SERIAL_DEVICE   one end
  MODBUS_SERVER_SERIAL_ALIAS    the same end by another name: "\\\\.\\COMn",
                                natively the pseudo-terminal's own path
  MODBUS_SERVER_SERIAL_PEER     the other end
  MODBUS_SERVER_SERIAL_MISSING  a device that does not exist
  MODBUS_SERVER_SERIAL_CONTROL  a directory in which the program asks for
                                the pair to be unplugged or plugged in
                                again: it creates the file "unplug" (or
                                "plug"), which this script removes once
                                done, creating "unplug.done" ("plug.done")

Where socat is missing the script ends as skipped (status 77) without
running the program.

Usage: run_on_serial_pair.py PROGRAM [ARGS...]
Under an emulator MBHOST_LAUNCHER gives the command that runs PROGRAM."""

import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                "..", "..", "clients"))

from support.serial_pair import SerialPair  # noqa: E402
from support.serve_test import host_path, mbhost_command, on_windows  # noqa: E402

REQUESTS = ("unplug", "plug")


def serve_requests(pair, control):
    """Carries out a request that the program has made, if any."""
    for request in REQUESTS:
        asked = os.path.join(control, request)
        if os.path.exists(asked):
            getattr(pair, request)()
            os.unlink(asked)
            open(asked + ".done", "w").close()


def environment_of(pair, control):
    device = pair.program_name(pair.server_end)
    if on_windows():
        alias = "\\\\.\\" + device
        missing = pair.wine_com_port(os.path.join(pair.directory, "missing"))
    else:
        alias = os.path.realpath(pair.server_end)
        missing = os.path.join(pair.directory, "missing")
    return dict(os.environ,
                MODBUS_SERVER_SERIAL_DEVICE=device,
                MODBUS_SERVER_SERIAL_ALIAS=alias,
                MODBUS_SERVER_SERIAL_PEER=pair.program_name(pair.client_end),
                MODBUS_SERVER_SERIAL_MISSING=missing,
                MODBUS_SERVER_SERIAL_CONTROL=host_path(control))


def main():
    command = mbhost_command(*sys.argv[1:])
    with SerialPair() as pair:
        control = os.path.join(pair.directory, "control")
        os.mkdir(control)
        program = subprocess.Popen(command, env=environment_of(pair, control))
        while program.poll() is None:
            serve_requests(pair, control)
            time.sleep(0.01)
        return program.returncode


if __name__ == "__main__":
    sys.exit(main())
