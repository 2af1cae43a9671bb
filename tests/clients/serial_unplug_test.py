"""A serial line unplugged and plugged in again under `mbhost serve
--serial DEVICE --port 0`: pymodbus is served on the line; with the line
unplugged serve logs why it failed and why it cannot open it again,
keeps running and serves Modbus TCP; plugged in again on the same paths, the line is open again and serves
pymodbus what the TCP client wrote meanwhile.

Usage: serial_unplug_test.py MBHOST MODULE
"""

import sys

from pymodbus.client import ModbusSerialClient, ModbusTcpClient

from support.serial_pair import SerialPair
from support.serve_test import ServeProcess, check


def registers_on_line(pair, write=None):
    """Unit 1's registers 0 and 1 read on the line, after writing write
    there when given. A pseudo-terminal takes no parity: see
    serial_test.py."""
    client = ModbusSerialClient(pair.client_end, baudrate=19200, parity="N",
                                timeout=1)
    check(client.connect(), "pymodbus opens " + pair.client_end)
    try:
        if write is not None:
            check(not client.write_registers(0, write, slave=1).isError(),
                  "write on the line")
        reply = client.read_holding_registers(0, 2, slave=1)
        return None if reply.isError() else reply.registers
    finally:
        client.close()


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    with SerialPair() as pair:
        device = pair.program_name(pair.server_end)
        with ServeProcess(mbhost, module, "--serial", device) as server:
            check(server.logged("serial %s: open" % device), "line open",
                  server)
            check(registers_on_line(pair, [1, 2]) == [1, 2],
                  "served on the line", server)

            pair.unplug()
            failed = "serial %s: " % device
            check(server.logged(lambda line: line.startswith(
                "mbhost serve: " + failed) and
                line.rstrip().endswith("; opening it again")),
                "the line's failure logged", server)
            tcp = ModbusTcpClient(server.host, port=server.port, timeout=3)
            check(tcp.connect() and
                  not tcp.write_register(1, 7, slave=1).isError(),
                  "Modbus TCP served with the line unplugged", server)
            tcp.close()
            # Opened again a second after the failure, the line is still
            # missing.
            check(server.logged(lambda line: line.startswith(
                "mbhost serve: " + failed) and
                line.rstrip().endswith("; trying again every second")),
                "the failed opening logged", server)
            check(server.process.poll() is None, "serve still runs", server)

            pair.plug()
            check(server.logged("serial %s: open again" % device),
                  "the line open again", server)
            check(registers_on_line(pair) == [1, 7],
                  "served on the line plugged in again", server)
    print("serial unplug test passed")


if __name__ == "__main__":
    main()
