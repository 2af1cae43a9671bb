"""pymodbus against `mbhost serve`, sync and async: holding registers and
coils on two units, a refused read, function codes the module does not
serve followed by normal requests, several clients at once; and with the
async client every table at its largest quantities, addresses 0 and 65535,
and two clients polling overlapping ranges. Then a clean stop on the stop
signal.

Usage: pymodbus_test.py MBHOST MODULE
"""

import asyncio
import os
import sys
import tempfile
import threading

from pymodbus.client import AsyncModbusTcpClient, ModbusTcpClient
from pymodbus.mei_message import ReadDeviceInformationRequest

from support import pymodbus_suite
from support.pymodbus_suite import (GATEWAY_TARGET_FAILED,
                                    ILLEGAL_DATA_ADDRESS, exception_code)
from support.serve_test import ServeProcess, check


def preload_file():
    """Input registers and discrete inputs of unit 1, which clients cannot
    write."""
    lines = [
        "write fc 4 unit 1 address 0 words " +
        " ".join(str(3000 + i) for i in range(125)),
        "write fc 4 unit 1 address 65535 words 0xABCD",
        "write fc 2 unit 1 address 0 words " +
        " ".join("1" if i % 7 == 0 else "0" for i in range(2000)),
    ]
    handle, path = tempfile.mkstemp(suffix=".scn")
    with os.fdopen(handle, "w") as out:
        out.write("\n".join(lines) + "\n")
    return path


def exercise(port):
    client = ModbusTcpClient("127.0.0.1", port=port, timeout=3)
    check(client.connect(), "connect")
    pymodbus_suite.exercise(client)
    # Unit 3 has nothing at all.
    check(exception_code(client.read_input_registers(0, 1, slave=3)) ==
          GATEWAY_TARGET_FAILED, "input registers of unit 3")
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


async def every_table(port):
    client = AsyncModbusTcpClient("127.0.0.1", port=port, timeout=3)
    await client.connect()
    words = [(i * 977) & 0xFFFF for i in range(123)]
    check(not (await client.write_registers(0, words, slave=5)).isError(),
          "write of 123 registers")
    await client.write_register(65535, 0x8001, slave=5)
    check((await client.read_holding_registers(0, 125, slave=5)).registers ==
          words + [0, 0], "125 registers at 0")
    check((await client.read_holding_registers(65535, 1, slave=5)).registers
          == [0x8001], "register 65535")
    bits = [i % 4 == 3 for i in range(1968)]
    check(not (await client.write_coils(0, bits, slave=5)).isError(),
          "write of 1968 coils")
    await client.write_coil(65535, True, slave=5)
    check((await client.read_coils(0, 2000, slave=5)).bits[:2000] ==
          bits + [False] * 32, "2000 coils at 0")
    check((await client.read_coils(65535, 1, slave=5)).bits[0], "coil 65535")
    check((await client.read_input_registers(0, 125, slave=1)).registers ==
          [3000 + i for i in range(125)], "125 input registers")
    check((await client.read_input_registers(65535, 1, slave=1)).registers
          == [0xABCD], "input register 65535")
    check((await client.read_discrete_inputs(0, 2000, slave=1)).bits[:2000]
          == [i % 7 == 0 for i in range(2000)], "2000 discrete inputs")
    check(exception_code(await client.read_holding_registers(
        65535, 2, slave=5)) == ILLEGAL_DATA_ADDRESS, "read past 65535")
    check((await client.execute(ReadDeviceInformationRequest(
        unit=5))).information[1] == b"MODBUS SERVER", "device identification")
    check((await client.read_holding_registers(0, 2, slave=5)).registers ==
          words[:2], "registers after the refusal")
    await client.close()


async def overlapping_polls(port, rounds=100):
    """One client writes 100 registers with one value a round, while it and
    another poll overlapping ranges; no read may mix two rounds."""
    writer = AsyncModbusTcpClient("127.0.0.1", port=port, timeout=3)
    poller = AsyncModbusTcpClient("127.0.0.1", port=port, timeout=3)
    await writer.connect()
    await poller.connect()
    await writer.write_registers(0, [0] * 100, slave=6)

    async def write():
        for i in range(rounds):
            await writer.write_registers(0, [i] * 100, slave=6)

    async def poll(client, start, count):
        for _ in range(rounds):
            words = (await client.read_holding_registers(
                start, count, slave=6)).registers
            check(len(set(words)) == 1, "torn read %r" % words[:5])

    await asyncio.gather(write(), poll(poller, 10, 60), poll(poller, 40, 60),
                         poll(writer, 0, 100))
    check((await poller.read_holding_registers(0, 100, slave=6)).registers ==
          [rounds - 1] * 100, "last round")
    await writer.close()
    await poller.close()


async def async_clients(port):
    await every_table(port)
    await overlapping_polls(port)


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    preload = preload_file()
    server = ServeProcess(mbhost, module, "--preload", preload)
    os.unlink(preload)
    with server:
        exercise(server.port)
        many_clients(server.port)
        asyncio.run(async_clients(server.port))
    check(server.logged("refused unit 3 function 4"),
          "log line of the refused read", server)
    print("pymodbus test passed")


if __name__ == "__main__":
    main()
