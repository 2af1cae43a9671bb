"""Read/write multiple registers (FC 23), mask write register (FC 22),
report server ID (FC 17) and read device identification (FC 43/14)
against `mbhost serve`, from pymodbus and from raw frames: the normal
path, each quantity and length at its limits, FC 23's write before its
read, FC 22's formula on a few masks and under two clients at once, the
two identification replies byte for byte, and FC 17 as pymodbus and
libmodbus read it; the function codes still refused; and --read-only,
which refuses every write and serves reads.

Usage: function_codes_test.py MBHOST MODULE
"""

import os
import re
import struct
import subprocess
import sys
import tempfile
import threading

from pymodbus.client import ModbusTcpClient
from pymodbus.mei_message import ReadDeviceInformationRequest
from pymodbus.other_message import ReportSlaveIdRequest

from support.modbus_raw import (CLOSED, Exchange, exception_of,
                                read_registers_pdu, receive_reply, words,
                                write_registers_pdu)
from support.libmodbus_client import report_slave_id
from support.serve_test import ServeProcess, check, mbhost_command

ILLEGAL_FUNCTION = 0x01
ILLEGAL_DATA_ADDRESS = 0x02
ILLEGAL_DATA_VALUE = 0x03
GATEWAY_TARGET_FAILED = 0x0B

DEVICE_NAME = b"MODBUS SERVER"
VENDOR_NAME = b"MODBUS_SERVER"
# A unit whose holding registers nothing writes.
UNTOUCHED_UNIT = 77
# A unit whose first write is an FC 23.
FRESH_UNIT = 78


class ModuleVersion:
    """The module's version text as `mbhost --version` shows it, asked for
    at once and read when needed: under an emulator each start of mbhost
    takes seconds, which this overlaps with the server's."""

    def __init__(self, mbhost, module):
        # A file, not a pipe: a process that the emulator starts beside
        # the program (its server) may keep a pipe open after it ended.
        self.output = tempfile.TemporaryFile("w+")
        self.process = subprocess.Popen(
            mbhost_command(mbhost, "--module", module, "--version"),
            stdout=self.output)

    def text(self):
        self.process.wait(60)
        self.output.seek(0)
        shown = self.output.read()
        self.output.close()
        match = re.search(r"^MODBUS_SERVER (\S+)", shown, re.MULTILINE)
        check(match is not None, "no module version in: " + shown)
        return match.group(1).encode()


def read_write_pdu(read_address, read_quantity, write_address, values,
                   write_quantity=None, byte_count=None):
    if write_quantity is None:
        write_quantity = len(values)
    if byte_count is None:
        byte_count = 2 * len(values)
    return struct.pack(">BHHHHB", 0x17, read_address, read_quantity,
                       write_address, write_quantity,
                       byte_count) + words(values)


def mask_pdu(address, and_mask, or_mask):
    return struct.pack(">BHHH", 0x16, address, and_mask, or_mask)


def registers_of(pdu, function_code=3):
    check(pdu != CLOSED and pdu[0] == function_code and
          pdu[1] == len(pdu) - 2, "register reply %r" % (pdu,))
    return list(struct.unpack(">%dH" % (pdu[1] // 2), pdu[2:]))


def read_back(link, address, quantity, unit=1):
    return registers_of(link.ask(read_registers_pdu(address, quantity), unit))


def read_write_limits(server):
    """Each FC 23 request at the limits of its quantities, byte count,
    length and addresses. A refused one writes nothing: every case writes
    its own marker, and the markers of refused cases must not show."""
    with Exchange(server.port) as link:
        link.ask(write_registers_pdu(1000, [0] * 40))
        link.ask(write_registers_pdu(65535 - 121, [0] * 121))
        marker = 1000
        cases = [
            # name, read address, read quantity, write address, values,
            # overrides of the frame, expected exception
            ("read quantity 0", 1000, 0, 1001, [1], {}, ILLEGAL_DATA_VALUE),
            ("read quantity 1", 1000, 1, 1002, [1], {}, 0),
            ("read quantity 125", 1000, 125, 1003, [1], {}, 0),
            ("read quantity 126", 1000, 126, 1004, [1], {},
             ILLEGAL_DATA_VALUE),
            ("write quantity 0", 1000, 1, 1005, [], {}, ILLEGAL_DATA_VALUE),
            ("write quantity 121", 1000, 1, 1100, [7] * 121, {}, 0),
            ("write quantity 122", 1000, 1, 1006, [7] * 122, {},
             ILLEGAL_DATA_VALUE),
            ("write quantity 2, byte count 3", 1000, 1, 1007, [1, 1],
             {"byte_count": 3}, ILLEGAL_DATA_VALUE),
            ("write quantity 2, byte count 2", 1000, 1, 1008, [1],
             {"write_quantity": 2}, ILLEGAL_DATA_VALUE),
            ("byte count 4, two bytes of values", 1000, 1, 1009, [1],
             {"byte_count": 4}, ILLEGAL_DATA_VALUE),
            ("a byte past the values", 1000, 1, 1010, [1],
             {"trailing": b"\x00"}, ILLEGAL_DATA_VALUE),
            ("PDU of 9 bytes", 1000, 1, 1011, [], {"cut": 9},
             ILLEGAL_DATA_VALUE),
            ("read 65535, 1", 65535, 1, 1012, [1], {}, 0),
            ("read 65535, 2", 65535, 2, 1013, [1], {}, ILLEGAL_DATA_ADDRESS),
            ("read 65411, 125", 65411, 125, 1014, [1], {}, 0),
            ("read 65412, 125", 65412, 125, 1015, [1], {},
             ILLEGAL_DATA_ADDRESS),
            ("write 65535, 1", 1000, 1, 65535, [1], {}, 0),
            ("write 65535, 2", 1000, 1, 65535, [9, 9], {},
             ILLEGAL_DATA_ADDRESS),
            ("write 65415, 121", 1000, 1, 65415, [3] * 121, {}, 0),
            ("write 65416, 121", 1000, 1, 65416, [9] * 121, {},
             ILLEGAL_DATA_ADDRESS),
            ("read quantity 126 past 65535", 65500, 126, 1016, [1], {},
             ILLEGAL_DATA_VALUE),
        ]
        refused = []
        for name, read_address, quantity, write_address, values, shape, \
                expected in cases:
            marker += 1
            values = [marker if v == 1 else v for v in values]
            pdu = read_write_pdu(read_address, quantity, write_address,
                                 values, shape.get("write_quantity"),
                                 shape.get("byte_count"))
            pdu = pdu[:shape.get("cut", len(pdu))] + shape.get("trailing",
                                                              b"")
            reply = link.ask(pdu)
            got = exception_of(reply, 0x17)
            check(got == expected, "FC 23 %s: got %s, want %s" %
                  (name, got, expected), server)
            if expected == 0:
                check(len(registers_of(reply, 0x17)) == quantity,
                      "FC 23 %s: reply %s" % (name, reply.hex()), server)
            elif write_address < 1100 and values:
                refused.append((name, write_address))
        for name, address in refused:
            check(read_back(link, address, 1) == [0],
                  "FC 23 %s wrote its values" % name, server)
        check(read_back(link, 65535, 1) == [3],
              "register 65535 after the writes near it", server)
        check(read_back(link, 1100, 121) == [7] * 121,
              "the 121 registers written", server)
        # The exceptions left the connection serving.
        check(read_back(link, 1002, 1) == [1002], "a served write", server)


def read_write_order(server, client):
    """The write comes first: a read overlapping it returns the new
    values, beside the old ones around it."""
    client.write_registers(10, [100, 101, 102, 103, 104, 105], slave=1)
    reply = client.readwrite_registers(read_address=10, read_count=6,
                                       write_address=12,
                                       write_registers=[7, 8], unit=1)
    check(not reply.isError() and
          reply.registers == [100, 101, 7, 8, 104, 105],
          "FC 23 read around its write: %r" %
          (getattr(reply, "registers", reply),), server)
    # On a unit that nothing has written yet: the read finds the words
    # that the write just put there.
    reply = client.readwrite_registers(read_address=60, read_count=2,
                                       write_address=60,
                                       write_registers=[0xBEEF, 0x0001],
                                       unit=FRESH_UNIT)
    check(not reply.isError() and reply.registers == [0xBEEF, 0x0001],
          "FC 23 on a unit not yet written: %r" %
          (getattr(reply, "registers", reply),), server)
    # Raw: both halves at their largest, and the reply byte for byte.
    values = [(i * 613) & 0xFFFF for i in range(121)]
    with Exchange(server.port) as link:
        reply = link.ask(read_write_pdu(2000, 125, 2002, values))
        expected = bytes([0x17, 250]) + words([0, 0] + values + [0, 0])
        check(reply == expected, "FC 23 of 121 and 125 registers: %s" %
              (reply.hex() if reply != CLOSED else reply), server)


def mask_write(server, client):
    """The formula on a few masks, the reply echoing the request, the
    length limits, and a register that cannot be read."""
    cases = [
        # value, AND mask, OR mask
        (0x0012, 0x00F2, 0x0025),
        (0x1234, 0xFFFF, 0xFFFF),  # all kept: the OR mask does nothing
        (0x1234, 0x0000, 0xABCD),  # all replaced by the OR mask
        (0xA5A5, 0xFF00, 0x00FF),
        (0xFFFF, 0x0F0F, 0x0000),
        (0x0000, 0x0000, 0x0000),
    ]
    with Exchange(server.port) as link:
        for address, (value, and_mask, or_mask) in zip((300, 301, 302, 303,
                                                        304, 65535), cases):
            link.ask(write_registers_pdu(address, [value]))
            request = mask_pdu(address, and_mask, or_mask)
            reply = link.ask(request)
            check(reply == request, "FC 22 at %d: reply %s" %
                  (address, reply.hex() if reply != CLOSED else reply),
                  server)
            want = (value & and_mask) | (or_mask & ~and_mask & 0xFFFF)
            got = read_back(link, address, 1)
            check(got == [want], "FC 22 %04x AND %04x OR %04x: %04x, want "
                  "%04x" % (value, and_mask, or_mask, got[0], want), server)
        for name, pdu in (("6 bytes", mask_pdu(300, 0, 1)[:6]),
                          ("8 bytes", mask_pdu(300, 0, 1) + b"\x00"),
                          ("the function code alone", b"\x16")):
            got = exception_of(link.ask(pdu), 0x16)
            check(got == ILLEGAL_DATA_VALUE,
                  "FC 22 of %s: got %s" % (name, got), server)
        check(read_back(link, 300, 1) == [0x0017],
              "register 300 after the refused mask writes", server)
        # Nothing was ever written to this unit's holding registers: the
        # module withholds the value, and the mask write writes nothing.
        got = exception_of(link.ask(mask_pdu(9, 0, 0x5A5A),
                                    UNTOUCHED_UNIT), 0x16)
        check(got == GATEWAY_TARGET_FAILED,
              "FC 22 on a register never written: got %s" % got, server)
        got = exception_of(link.ask(read_registers_pdu(9, 1),
                                    UNTOUCHED_UNIT), 3)
        check(got == GATEWAY_TARGET_FAILED,
              "the refused mask write wrote: got %s" % got, server)
    client.write_register(400, 0x00FF, slave=1)
    reply = client.mask_write_register(address=400, and_mask=0x0F0F,
                                       or_mask=0xF000, unit=1)
    check(not reply.isError(), "pymodbus FC 22: %r" % (reply,), server)
    check(client.read_holding_registers(400, 1, slave=1).registers ==
          [0xF00F], "pymodbus FC 22 result", server)


def mask_write_race(server, register=500, cycles=56):
    """Two clients at once on one register, each owning half of its bits:
    in each cycle a client clears its bits and sets them one by one, sent
    back to back; then all of its bits must be set. A mask write whose read
    and write the other client's request could come between would lose a
    bit."""
    with Exchange(server.port) as link:
        link.ask(write_registers_pdu(register, [0]))
    failures = []

    def owner(bits):
        own = sum(1 << bit for bit in bits)
        requests = [mask_pdu(register, 0xFFFF & ~own, 0)] + [
            mask_pdu(register, 0xFFFF & ~(1 << bit), 1 << bit)
            for bit in bits]
        with Exchange(server.port) as link:
            for _ in range(cycles):
                # 9 requests in one send, so that both connections' requests
                # meet in the server.
                batch = b"".join(
                    struct.pack(">HHHB", n, 0, len(pdu) + 1, 1) + pdu
                    for n, pdu in enumerate(requests))
                link.connection.sendall(batch)
                for _ in requests:
                    if receive_reply(link.connection) == CLOSED:
                        failures.append("connection closed")
                        return
                value = read_back(link, register, 1)[0]
                if value & own != own:
                    failures.append("of the bits %04x, some lost: the "
                                    "register holds %04x" % (own, value))
                    return

    threads = [threading.Thread(target=owner, args=(range(0, 8),)),
               threading.Thread(target=owner, args=(range(8, 16),))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    check(not failures, "FC 22 from two clients: %s" % failures[:3], server)
    with Exchange(server.port) as link:
        check(read_back(link, register, 1) == [0xFFFF],
              "FC 22 from two clients: not every bit set", server)


def server_id_reply(unit):
    """FC 17's reply PDU: the unit as a one-byte server ID, the run
    indicator ON, the device name, and ON again as the last byte."""
    return bytes([0x11, 16, unit, 0xFF]) + DEVICE_NAME + b"\xff"


def identification(server, client, version):
    """FC 17 and FC 43/14 byte for byte, for every read code and object
    id at the edges, and the requests that are refused."""
    objects = {0: VENDOR_NAME, 1: DEVICE_NAME, 2: version}

    def device_id_reply(code, ids):
        body = b"".join(bytes([i, len(objects[i])]) + objects[i]
                        for i in ids)
        return bytes([0x2B, 0x0E, code, 0x81, 0x00, 0x00, len(ids)]) + body

    with Exchange(server.port) as link:
        for unit in (1, 0, 255):
            reply = link.ask(b"\x11", unit)
            check(reply == server_id_reply(unit),
                  "FC 17 unit %d: %r" % (unit, reply), server)
        check(exception_of(link.ask(b"\x11\x00"), 0x11) == ILLEGAL_DATA_VALUE,
              "FC 17 with a byte of data", server)
        cases = [
            # read code, object id, the objects of the reply or the
            # exception
            (1, 0, [0, 1, 2]), (1, 1, [1, 2]), (1, 2, [2]), (1, 3, [0, 1, 2]),
            (1, 0xFF, [0, 1, 2]), (2, 0, [0, 1, 2]), (2, 1, [1, 2]),
            (3, 0, [0, 1, 2]), (3, 2, [2]), (3, 0x80, [0, 1, 2]),
            (4, 0, [0]), (4, 1, [1]), (4, 2, [2]),
            (4, 3, ILLEGAL_DATA_ADDRESS), (4, 0xFF, ILLEGAL_DATA_ADDRESS),
            (0, 0, ILLEGAL_DATA_VALUE), (5, 0, ILLEGAL_DATA_VALUE),
            (0xFF, 0, ILLEGAL_DATA_VALUE),
        ]
        for code, object_id, expected in cases:
            reply = link.ask(bytes([0x2B, 0x0E, code, object_id]))
            if isinstance(expected, list):
                want = device_id_reply(code, expected)
                check(reply == want, "FC 43/14 code %d object %d: %r, want "
                      "%r" % (code, object_id, reply, want), server)
            else:
                got = exception_of(reply, 0x2B)
                check(got == expected, "FC 43/14 code %d object %d: got %s,"
                      " want %s" % (code, object_id, got, expected), server)
        for name, pdu, expected in (
                ("3 bytes", b"\x2b\x0e\x01", ILLEGAL_DATA_VALUE),
                ("5 bytes", b"\x2b\x0e\x01\x00\x00", ILLEGAL_DATA_VALUE),
                ("MEI type 13", b"\x2b\x0d\x01\x00", ILLEGAL_FUNCTION)):
            got = exception_of(link.ask(pdu), 0x2B)
            check(got == expected, "FC 43 of %s: got %s" % (name, got),
                  server)
    reply = client.execute(ReadDeviceInformationRequest(read_code=1,
                                                        object_id=0, unit=1))
    check(not reply.isError() and reply.information == objects,
          "pymodbus FC 43/14: %r" % (getattr(reply, "information", reply),),
          server)


def server_id_as_clients_read_it(server, client):
    """FC 17 as two client libraries take it apart: both find the run
    indicator ON and the device name. pymodbus's identifier is everything
    after the byte count, its run indicator the last byte; libmodbus gives
    the server ID, the run indicator, then the additional data."""
    for unit in (1, 0, 255):
        reply = client.execute(ReportSlaveIdRequest(unit=unit))
        check(not reply.isError() and reply.status and
              DEVICE_NAME in reply.identifier,
              "pymodbus FC 17 unit %d: %r" % (unit, reply), server)
        got = report_slave_id(server.host, server.port, unit)
        check(got[0] == unit and got[1] == 0xFF and
              got[2:].startswith(DEVICE_NAME),
              "libmodbus FC 17 unit %d: %r" % (unit, got), server)


def still_refused(server):
    """Function codes the server does not serve: "illegal function", with
    data or without, and the connection goes on."""
    with Exchange(server.port) as link:
        for pdu in (b"\x07", b"\x08\x00\x00\xa5\x37", b"\x0b", b"\x0c",
                    b"\x14\x00", b"\x15\x00", b"\x18\x00\x00", b"\x2b\x0d",
                    b"\x7f"):
            got = exception_of(link.ask(pdu), pdu[0])
            check(got == ILLEGAL_FUNCTION,
                  "function %d: got %s" % (pdu[0], got), server)
            check(read_back(link, 10, 1) == [100],
                  "a read after function %d" % pdu[0], server)


def read_only(mbhost, module, version):
    """Every write refused, FC 23's read half with it, and nothing written;
    reads and the identification served."""
    handle, preload = tempfile.mkstemp(suffix=".scn")
    with os.fdopen(handle, "w") as out:
        out.write("write fc 3 unit 1 address 0 words 11 22 33\n"
                  "write fc 1 unit 1 address 0 words 1 0 1\n")
    server = ServeProcess(mbhost, module, "--read-only", "--preload", preload)
    os.unlink(preload)
    with server, Exchange(server.port) as link:
        writes = [
            b"\x05\x00\x01\xff\x00",
            b"\x06\x00\x00\x12\x34",
            b"\x0f\x00\x00\x00\x03\x01\x00",
            write_registers_pdu(0, [9, 9, 9]),
            mask_pdu(0, 0, 0xFFFF),
            read_write_pdu(0, 3, 1, [9]),
        ]
        for pdu in writes:
            got = exception_of(link.ask(pdu), pdu[0])
            check(got == ILLEGAL_FUNCTION,
                  "--read-only: function %d got %s" % (pdu[0], got), server)
        check(read_back(link, 0, 3) == [11, 22, 33],
              "--read-only: registers written", server)
        reply = link.ask(b"\x01\x00\x00\x00\x03")
        check(reply == b"\x01\x01\x05", "--read-only: coils %r" % (reply,),
              server)
        check(link.ask(b"\x11") == server_id_reply(1), "--read-only: FC 17",
              server)
        check(link.ask(b"\x2b\x0e\x04\x02") ==
              bytes([0x2B, 0x0E, 4, 0x81, 0, 0, 1, 2, len(version)]) +
              version, "--read-only: FC 43/14", server)


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    asked = ModuleVersion(mbhost, module)
    with ServeProcess(mbhost, module) as server:
        client = ModbusTcpClient("127.0.0.1", port=server.port, timeout=3)
        check(client.connect(), "connect")
        read_write_order(server, client)
        read_write_limits(server)
        mask_write(server, client)
        mask_write_race(server)
        version = asked.text()
        identification(server, client, version)
        server_id_as_clients_read_it(server, client)
        still_refused(server)
        client.close()
    read_only(mbhost, module, version)
    print("function codes test passed")


if __name__ == "__main__":
    main()
