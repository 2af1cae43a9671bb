"""Modbus serial-line frames as bytes, for the scripts that must send what
no client library would (a bad CRC or LRC, a frame cut by a gap) and see
that nothing comes back: RTU frames with their CRC-16, ASCII frames with
their LRC, and a line (the client's end of a pseudo-terminal pair) that
sends a frame and collects the reply, or the silence, that follows."""

import os
import select
import struct
import termios
import time
import tty


def crc16(data):
    """The CRC of an RTU frame: CRC-16 with the reflected polynomial
    0xA001, from 0xFFFF."""
    crc = 0xFFFF
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def rtu_frame(address, pdu):
    """address and pdu with their CRC, low byte first."""
    body = bytes([address]) + pdu
    return body + struct.pack("<H", crc16(body))


def lrc(data):
    """The LRC of an ASCII frame: the two's complement of the bytes' sum."""
    return -sum(data) & 0xFF


def ascii_frame(address, pdu, check_byte=None):
    """':', address, pdu and the LRC (or check_byte) in upper-case hex
    digits, CR LF."""
    body = bytes([address]) + pdu
    check_byte = lrc(body) if check_byte is None else check_byte
    return b":" + (body + bytes([check_byte])).hex().upper().encode() + b"\r\n"


def read_registers_pdu(address, quantity):
    return struct.pack(">BHH", 3, address, quantity)


def write_register_pdu(address, value):
    return struct.pack(">BHH", 6, address, value)


def registers_reply_pdu(values):
    """The reply to a read of holding registers that gives values."""
    return struct.pack(">BB", 3, 2 * len(values)) + b"".join(
        struct.pack(">H", value) for value in values)


class RawLine:
    """A terminal device (the client's end of a pseudo-terminal pair) in
    raw mode, written and read unbuffered."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        termios.tcflush(self.fd, termios.TCIOFLUSH)

    def send(self, data):
        os.write(self.fd, data)

    def collect(self, seconds, quiet=0.05):
        """The bytes that come within seconds, up to a pause of quiet
        seconds after the first; b"" when the line stays silent."""
        data = b""
        deadline = time.monotonic() + seconds
        while True:
            wait = quiet if data else deadline - time.monotonic()
            if wait <= 0 or not select.select([self.fd], [], [], wait)[0]:
                return data
            data += os.read(self.fd, 1024)

    def ask(self, frame, seconds=3):
        """The reply to frame: what comes after it."""
        self.send(frame)
        return self.collect(seconds)

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
        return False
