"""pymodbus against `mbhost serve`: holding registers and coils on two
units, a refused read, a function code the module does not serve, several
clients at once, and a clean stop on SIGTERM.

Usage: pymodbus_test.py MBHOST MODULE
"""

import re
import signal
import subprocess
import sys
import threading

from pymodbus.client import ModbusTcpClient
from pymodbus.other_message import ReadExceptionStatusRequest
from pymodbus.pdu import ExceptionResponse

GATEWAY_TARGET_FAILED = 0x0B
ILLEGAL_FUNCTION = 0x01


def start_server(mbhost, module):
    server = subprocess.Popen(
        [mbhost, "serve", "--module", module, "--port", "0"],
        stderr=subprocess.PIPE, text=True)
    line = server.stderr.readline()
    match = re.search(r" listening on 127\.0\.0\.1:(\d+)$", line.strip())
    if not match:
        server.kill()
        sys.exit("server did not report its port: " + line)
    # Keep reading the log so that the server never blocks on a full pipe.
    log = []
    reader = threading.Thread(target=lambda: log.extend(server.stderr))
    reader.start()
    return server, int(match.group(1)), log, reader


def check(condition, what):
    if not condition:
        raise AssertionError(what)


def exception_code(response):
    check(isinstance(response, ExceptionResponse),
          "expected an exception, got %r" % (response,))
    return response.exception_code


def exercise(port):
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=3)
    check(client.connect(), "connect")
    check(not client.write_registers(0, [100, 200, 300], slave=1).isError(),
          "write registers on unit 1")
    check(not client.write_register(1, 0xFFFF, slave=2).isError(),
          "write register on unit 2")
    check(not client.write_coils(10, [True, False, True], slave=2).isError(),
          "write coils on unit 2")
    check(not client.write_coil(13, True, slave=2).isError(), "write coil")

    check(client.read_holding_registers(0, 3, slave=1).registers ==
          [100, 200, 300], "registers of unit 1")
    check(client.read_holding_registers(0, 2, slave=2).registers ==
          [0, 0xFFFF], "registers of unit 2")
    check(client.read_coils(10, 5, slave=2).bits[:5] ==
          [True, False, True, True, False], "coils of unit 2")

    # Unit 1 has no coils and unit 3 nothing at all.
    check(exception_code(client.read_coils(0, 1, slave=1)) ==
          GATEWAY_TARGET_FAILED, "coils of unit 1")
    check(exception_code(client.read_input_registers(0, 1, slave=3)) ==
          GATEWAY_TARGET_FAILED, "input registers of unit 3")
    check(exception_code(client.execute(ReadExceptionStatusRequest(1)))
          == ILLEGAL_FUNCTION, "read exception status")
    # The connection still serves after the refusals.
    check(client.read_holding_registers(2, 1, slave=1).registers == [300],
          "register after refusals")
    client.close()


def many_clients(port, count=8, rounds=20):
    errors = []

    def one(unit):
        client = ModbusTcpClient("127.0.0.1", port=port, timeout=3)
        try:
            for i in range(rounds):
                client.write_register(i, unit * 100 + i, slave=unit)
                got = client.read_holding_registers(i, 1, slave=unit)
                if got.isError() or got.registers != [unit * 100 + i]:
                    errors.append((unit, i, got))
        finally:
            client.close()

    threads = [threading.Thread(target=one, args=(10 + n,))
               for n in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(30)
    check(not errors, "clients at once: %r" % errors[:3])


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    server, port, log, reader = start_server(mbhost, module)
    try:
        exercise(port)
        many_clients(port)
    except Exception:
        server.kill()
        reader.join(5)
        sys.stderr.write("".join(log))
        raise
    server.send_signal(signal.SIGTERM)
    status = server.wait(10)
    reader.join(5)
    check(status == 0, "server status %d after SIGTERM" % status)
    check(any("refused unit 3 function 4" in line for line in log),
          "log line of the refused read")
    print("pymodbus test passed")


if __name__ == "__main__":
    main()
