"""pymodbus's serial client against `mbhost serve --serial` on a pair of
pseudo-terminals joined by socat: the requests of the TCP suite on units 1
and 2, in RTU and, in a second server, in ASCII. On the RTU line, frames
written byte by byte then: a bad CRC, a frame cut by a long gap, an
address the line does not answer for and broadcasts get silence, and the
request after each is answered; the counters of what the line dropped, in
the console's connections call and its metrics. On the ASCII line, a bad
LRC gets silence.

A pseudo-terminal keeps no parity and no 7-bit characters (serve notes so
and serves 8N1), so the client's end is opened as 8N1 whatever the line's
settings: the bytes on it are the same.

Usage: serial_test.py MBHOST MODULE
"""

import sys
import time

from pymodbus.client import ModbusSerialClient
from pymodbus.framer.ascii_framer import ModbusAsciiFramer
from pymodbus.framer.rtu_framer import ModbusRtuFramer

from support.console_calls import call, console_url
from support.pymodbus_suite import exercise
from support.serial_pair import SerialPair
from support.serial_raw import (RawLine, ascii_frame, read_registers_pdu,
                                registers_reply_pdu, rtu_frame,
                                write_register_pdu)
from support.serve_test import ServeProcess, check

# How long a frame that must go unanswered is given.
SILENCE_SECONDS = 0.5
# The pause inside a frame cut in two: far longer than the 3.5 characters
# (2 ms at 19200 baud) that end a frame.
GAP_SECONDS = 0.05


def serve_line(mbhost, module, device, *options):
    """serve on device for units 1 and 2."""
    return ServeProcess(mbhost, module, "--serial", device, "--units", "1,2",
                        *options, port=None)


def check_started(server, device, settings):
    check(server.logged("serial %s: %s, units 1-2" % (device, settings)),
          "the line's start-up line", server)
    check(server.logged("serial %s: open" % device), "line open", server)


def pymodbus_client(pair, framer):
    client = ModbusSerialClient(pair.client_end, framer=framer,
                                baudrate=19200, parity="N", bytesize=8,
                                stopbits=1, timeout=1)
    check(client.connect(), "pymodbus opens " + pair.client_end)
    return client


def expect_silence_then(line, what, pieces, request, reply, server):
    """Sends pieces GAP_SECONDS apart; nothing may come back. Then request
    must get reply, and nothing before it: a late answer to the pieces
    would come first."""
    for number, piece in enumerate(pieces):
        if number:
            time.sleep(GAP_SECONDS)
        line.send(piece)
    got = line.collect(SILENCE_SECONDS)
    check(got == b"", "%s: answered %s" % (what, got.hex()), server)
    got = line.ask(request)
    check(got == reply, "after %s: %s, want %s" %
          (what, got.hex(), reply.hex()), server)


def rtu_faults(line, server):
    """Frames that the line must drop or carry out unanswered, each with a
    request after it that shows what it did."""
    def read(unit, address):
        return rtu_frame(unit, read_registers_pdu(address, 1))

    def registers(unit, value):
        return rtu_frame(unit, registers_reply_pdu([value]))

    write = rtu_frame(1, write_register_pdu(20, 0x1111))
    bad_crc = write[:-1] + bytes([write[-1] ^ 0xFF])
    broadcast = rtu_frame(0, write_register_pdu(30, 0x3030))
    cases = (
        ("a bad CRC", [bad_crc], read(1, 20), registers(1, 0)),
        # Three bytes, too few for a frame, then the other five, whose CRC
        # fails; the whole frame after them is answered.
        ("a frame cut by a gap", [write[:3], write[3:]], write, write),
        ("unit 3", [rtu_frame(3, write_register_pdu(20, 0x3333))],
         read(1, 20), registers(1, 0x1111)),
        ("a broadcast write", [broadcast], read(1, 30), registers(1, 0x3030)),
        ("a broadcast read", [rtu_frame(0, read_registers_pdu(30, 1))],
         read(2, 30), registers(2, 0x3030)),
    )
    for what, pieces, request, reply in cases:
        expect_silence_then(line, what, pieces, request, reply, server)


# What rtu_faults makes the line count.
RTU_FAULTS = {"checksumErrors": 2, "brokenFrames": 1, "otherAddresses": 1,
              "broadcasts": 1}


def check_counters(server, device):
    base = console_url(server)
    _, _, body = call(base + "api/connections")
    lines = [listener for listener in body["listeners"]
             if listener["kind"] == "serial"]
    check(len(lines) == 1 and lines[0]["where"] == device and
          lines[0]["settings"] == "rtu, 19200 baud, 8E1, units 1-2",
          "listeners %r" % body["listeners"], server)
    counters = lines[0]["counters"]
    check({name: counters[name] for name in RTU_FAULTS} == RTU_FAULTS and
          counters["served"] > 0 and counters["overruns"] == 0,
          "counters %r" % counters, server)
    _, _, metrics = call(base + "metrics")
    check('mbhost_listener_frames_total{listener="serial %s",'
          'outcome="checksumErrors"} 2\n' % device in metrics,
          "metrics:\n" + metrics, server)


def rtu_line(mbhost, module):
    with SerialPair() as pair:
        device = pair.program_name(pair.server_end)
        with serve_line(mbhost, module, device, "--console", "0") as server:
            check_started(server, device, "rtu, 19200 baud, 8E1")
            client = pymodbus_client(pair, ModbusRtuFramer)
            exercise(client, "RTU", server)
            client.close()
            with RawLine(pair.client_end) as line:
                rtu_faults(line, server)
            check_counters(server, device)
        check(server.logged("client serial %s: refused unit 1 function 1"
                            % device), "the refusal's log line", server)


def ascii_line(mbhost, module):
    with SerialPair() as pair:
        device = pair.program_name(pair.server_end)
        with serve_line(mbhost, module, device,
                        "--serial-mode", "ascii") as server:
            check_started(server, device, "ascii, 19200 baud, 7E1")
            client = pymodbus_client(pair, ModbusAsciiFramer)
            exercise(client, "ASCII", server)
            client.close()
            write = write_register_pdu(40, 0x4444)
            with RawLine(pair.client_end) as line:
                expect_silence_then(
                    line, "a bad LRC", [ascii_frame(1, write, check_byte=0)],
                    ascii_frame(1, read_registers_pdu(40, 1)),
                    ascii_frame(1, registers_reply_pdu([0])), server)
                check(line.ask(ascii_frame(1, write)) ==
                      ascii_frame(1, write), "an ASCII write's echo", server)


def main():
    mbhost, module = sys.argv[1], sys.argv[2]
    rtu_line(mbhost, module)
    ascii_line(mbhost, module)
    print("serial test passed")


if __name__ == "__main__":
    main()
