"""Modbus TCP frames over plain sockets, for the client scripts that must
see every byte of a reply or send what no client library would: frames
built from a PDU, replies read whole and checked for the request's
transaction identifier and unit, and a connection's end told apart from a
reply."""

import socket
import ssl
import struct

CLOSED = "closed"


def connect(port, host="127.0.0.1", source=None, timeout=10):
    """A connection to host:port, from the address source when given."""
    return socket.create_connection(
        (host, port), timeout=timeout,
        source_address=(source, 0) if source else None)


def frame(pdu, transaction=1, unit=1, protocol=0, length=None):
    if length is None:
        length = len(pdu) + 1
    return struct.pack(">HHHB", transaction, protocol, length, unit) + pdu


def words(values):
    return b"".join(struct.pack(">H", value) for value in values)


def write_register_pdu(address, value):
    """A write of one holding register (FC 6), which the module always
    answers, with its echo."""
    return struct.pack(">BHH", 6, address, value)


def write_registers_pdu(address, values):
    return struct.pack(">BHHB", 16, address, len(values),
                       2 * len(values)) + words(values)


def read_registers_pdu(address, quantity):
    return struct.pack(">BHH", 3, address, quantity)


def receive_exactly(connection, size):
    """size bytes, or None when the connection ends first."""
    data = b""
    while len(data) < size:
        try:
            chunk = connection.recv(size - len(data))
        except (ConnectionResetError, ConnectionAbortedError, ssl.SSLError):
            return None
        if not chunk:
            return None
        data += chunk
    return data


def receive_reply(connection):
    """(transaction, unit, pdu) of the next reply, or CLOSED."""
    header = receive_exactly(connection, 7)
    if header is None:
        return CLOSED
    transaction, protocol, length, unit = struct.unpack(">HHHB", header)
    if protocol != 0 or length < 2:
        raise AssertionError("reply header %s" % header.hex())
    pdu = receive_exactly(connection, length - 1)
    return CLOSED if pdu is None else (transaction, unit, pdu)


def write_echoed(connection, value, address=0):
    """Whether connection answers a write of value to address of unit 1
    with its echo; False when the connection fails."""
    request = frame(write_register_pdu(address, value))
    try:
        connection.sendall(request)
        return connection.recv(64) == request
    except OSError:
        return False


def closed_within(connection, seconds):
    """Whether the server closed connection (reading what it still sent)
    within seconds."""
    connection.settimeout(seconds)
    try:
        while connection.recv(64):
            pass
    except (ConnectionResetError, ConnectionAbortedError, ssl.SSLError):
        pass
    except socket.timeout:
        return False
    return True


class Exchange:
    """One connection that sends a request at a time and returns the PDU of
    its reply, after checking that the reply carries the request's
    transaction identifier and unit. The connection is a new one to
    host:port, or the given one (a TLS socket)."""

    def __init__(self, port, host="127.0.0.1", source=None, connection=None):
        self.connection = connection or connect(port, host, source)
        self.transaction = 0

    def ask(self, pdu, unit=1):
        """The reply's PDU, or CLOSED."""
        self.transaction = (self.transaction + 1) & 0xFFFF
        try:
            self.connection.sendall(frame(pdu, self.transaction, unit))
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            return CLOSED
        reply = receive_reply(self.connection)
        if reply == CLOSED:
            return CLOSED
        transaction, reply_unit, reply_pdu = reply
        if (transaction, reply_unit) != (self.transaction, unit):
            raise AssertionError(
                "reply to transaction %d unit %d came as transaction %d "
                "unit %d" % (self.transaction, unit, transaction, reply_unit))
        return reply_pdu

    def close(self):
        self.connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()
        return False


def exception_of(pdu, function_code):
    """The exception code in pdu, a reply to function_code; 0 for a normal
    reply."""
    if pdu == CLOSED:
        return CLOSED
    if pdu[0] == function_code | 0x80:
        if len(pdu) != 2:
            raise AssertionError("exception reply %s" % pdu.hex())
        return pdu[1]
    if pdu[0] != function_code:
        raise AssertionError("reply %s to function %d" %
                             (pdu.hex(), function_code))
    return 0
