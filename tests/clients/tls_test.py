"""Modbus/TCP Security against `mbhost serve`: Modbus TCP frames inside TLS,
with client certificates made at test time by openssl (tls_certificates).

With --tls-client-ca and roles operator=read,write and viewer=read:
- an operator may read and write; a viewer's writes (and the write halves
  of FC 22 and 23) get exception 0x01 on a connection that stays open, and
  land nowhere, while its reads are answered; a certificate without a role,
  or with a role not listed, gets 0x01 for everything;
- a certificate from another CA, and no certificate, fail the handshake;
  so does a client that offers nothing newer than TLS 1.1; TLS 1.2 works;
- a client that offers only the finite-field group ffdhe8192 fails the
  handshake (and is logged), while X25519 and P-256 work;
- plaintext Modbus, a garbage handshake and a handshake that stalls are
  closed within the handshake deadline, while a well-behaved client is
  served all along;
- pymodbus's TLS client, with the socket framer (Modbus/TCP Security keeps
  the MBAP header), reads and writes as an operator, and gets 0x01 for a
  viewer's write;
- each failure is logged with the client's address and port, and nothing
  of the server's key ever is.
Without --tls-client-ca, a client without a certificate is served and the
start-up warning says that clients are not authenticated. The TLS options
that do not go together, files that cannot be loaded, and the default port
802 (seen in the error of an address that cannot be bound) end serve with
a message naming the option.

Usage: tls_test.py MBHOST MODULE
"""

import asyncio
import os
import ssl
import struct
import subprocess
import sys
import tempfile
import warnings
from concurrent.futures import ThreadPoolExecutor

from support import tls_certificates
from support.modbus_raw import (CLOSED, Exchange, closed_within, connect,
                                exception_of, frame, write_registers_pdu)
from support.serve_test import (ServeProcess, check, host_path,
                                mbhost_command, run_to_end)

# The handshake deadline is the request deadline, 2 s; an emulator on a
# loaded machine may take a few seconds more.
CLOSE_WITHIN_S = 2 + 5
ILLEGAL_FUNCTION = 1

READ_REGISTER = struct.pack(">BHH", 3, 10, 1)
READ_COILS = struct.pack(">BHH", 1, 0, 8)
REPORT_SERVER_ID = b"\x11"
DEVICE_ID = b"\x2b\x0e\x01\x00"
WRITES = {
    "FC 5": struct.pack(">BHH", 5, 0, 0xFF00),
    "FC 6": struct.pack(">BHH", 6, 10, 99),
    "FC 15": struct.pack(">BHHBB", 15, 0, 8, 1, 0xFF),
    "FC 16": write_registers_pdu(10, [99]),
    # Mask write and read/write multiple registers read and write.
    "FC 22": struct.pack(">BHHH", 22, 10, 0x0000, 99),
    "FC 23": struct.pack(">BHHHHBH", 23, 10, 1, 10, 1, 2, 99),
}
READS = {"FC 1": READ_COILS, "FC 3": READ_REGISTER,
         "FC 17": REPORT_SERVER_ID, "FC 43/14": DEVICE_ID}


def client_context(certificates, name=None, maximum=None, minimum=None):
    """A client's TLS context that trusts the test CA, with the client
    certificate name when given."""
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(certificates.ca)
    if name:
        context.load_cert_chain(certificates.client(name),
                                certificates.client_key(name))
    with warnings.catch_warnings():
        # Offering TLS 1.1 is what the test is for.
        warnings.simplefilter("ignore", DeprecationWarning)
        if minimum:
            context.minimum_version = minimum
        if maximum:
            context.maximum_version = maximum
    return context


def secure_exchange(server, context):
    """An Exchange over a TLS connection to server; raises ssl.SSLError
    when the handshake fails on the client's side."""
    raw = connect(server.port, timeout=10)
    try:
        return Exchange(server.port, connection=context.wrap_socket(
            raw, server_hostname="127.0.0.1"))
    except (ssl.SSLError, OSError):
        raw.close()
        raise


def function_of(pdu):
    return pdu[0]


def check_roles(server, certificates):
    with secure_exchange(server, client_context(certificates,
                                                "operator")) as operator:
        written = operator.ask(struct.pack(">BHH", 6, 10, 42))
        check(written == struct.pack(">BHH", 6, 10, 42),
              "operator's write: %r" % (written,), server)
        for name, pdu in {**WRITES, **READS}.items():
            if name in ("FC 6", "FC 16", "FC 22", "FC 23"):
                continue  # they would change the word read below
            check(exception_of(operator.ask(pdu), function_of(pdu)) == 0,
                  "operator's %s refused" % name, server)
    with secure_exchange(server, client_context(certificates,
                                                "viewer")) as viewer:
        for name, pdu in WRITES.items():
            check(exception_of(viewer.ask(pdu), function_of(pdu)) ==
                  ILLEGAL_FUNCTION, "viewer's %s not refused" % name, server)
        for name, pdu in READS.items():
            check(exception_of(viewer.ask(pdu), function_of(pdu)) == 0,
                  "viewer's %s refused" % name, server)
        # None of the refused writes landed.
        check(viewer.ask(READ_REGISTER) == b"\x03\x02\x00\x2a",
              "register 10 after the viewer's writes", server)
    for name in ("nobody", "guest"):
        with secure_exchange(server, client_context(certificates,
                                                    name)) as client:
            for what, pdu in {**WRITES, **READS}.items():
                check(exception_of(client.ask(pdu), function_of(pdu)) ==
                      ILLEGAL_FUNCTION, "%s's %s not refused" % (name, what),
                      server)
    check(server.logged('role "viewer", permissions read'),
          "no log line of the viewer's role", server)


def handshake_refused(server, context):
    """Whether the server refuses a client with context: its handshake
    fails, or (TLS 1.3, where the server checks the client's certificate
    after the client has finished) its first request gets no reply."""
    try:
        with secure_exchange(server, context) as client:
            return client.ask(READ_REGISTER) == CLOSED
    except (ssl.SSLError, OSError):
        return True


def check_refused_clients(server, certificates):
    refusals = {
        "another CA's certificate": client_context(certificates, "stranger"),
        "no certificate": client_context(certificates),
        "TLS 1.1": client_context(certificates, "operator",
                                  minimum=ssl.TLSVersion.MINIMUM_SUPPORTED,
                                  maximum=ssl.TLSVersion.TLSv1_1),
    }
    for what, context in refusals.items():
        check(handshake_refused(server, context), what + " was served", server)
    for reason in ("certificate verify failed",
                   "peer did not return a certificate"):
        check(server.logged("TLS handshake failed: " + reason),
              "no log line: " + reason, server)
    context = client_context(certificates, "operator",
                             maximum=ssl.TLSVersion.TLSv1_2)
    with secure_exchange(server, context) as client:
        check(client.connection.version() == "TLSv1.2", "not TLS 1.2")
        check(exception_of(client.ask(READ_REGISTER), 3) == 0,
              "TLS 1.2 read refused", server)


def handshake_with_groups(server, certificates, groups):
    """(whether its handshake got through, its output) of openssl s_client
    as the operator over TLS 1.3, offering only groups for the key
    exchange. Its exit status tells nothing: it may fail once the handshake
    is done, as the server closes."""
    done = subprocess.run(
        ["openssl", "s_client", "-connect", "127.0.0.1:%d" % server.port,
         "-tls1_3", "-groups", groups, "-CAfile", certificates.ca,
         "-cert", certificates.client("operator"),
         "-key", certificates.client_key("operator")],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT, text=True, timeout=30, check=False)
    return "New, TLSv1.3, Cipher is TLS_" in done.stdout, done.stdout


def check_key_exchange_groups(server, certificates):
    served, output = handshake_with_groups(server, certificates, "ffdhe8192")
    check(not served, "ffdhe8192 was served:\n" + output, server)
    check(server.logged("TLS handshake failed: no suitable key share"),
          "no log line for ffdhe8192", server)
    for groups, key in (("X25519", "X25519"), ("P-256", "ECDH, prime256v1")):
        served, output = handshake_with_groups(server, certificates, groups)
        check(served and "Server Temp Key: " + key in output,
              groups + " was refused:\n" + output, server)


def check_hostile_handshakes(server, certificates):
    """Peers that never complete a handshake are closed within the
    deadline, each logged with its port, while an operator that came
    before them keeps being served."""
    hostile = {
        "plaintext Modbus": frame(READ_REGISTER),
        "a garbage handshake": b"\x16\x03\x01\x00\x20" + bytes(range(32)),
        "a stalled handshake": tls_certificates.client_hello()[:40],
    }
    with secure_exchange(server, client_context(certificates,
                                                "operator")) as operator:
        peers = {}
        for what, first_bytes in hostile.items():
            peer = connect(server.port)
            peer.sendall(first_bytes)
            peers[what] = peer
        for what, peer in peers.items():
            check(exception_of(operator.ask(READ_REGISTER), 3) == 0,
                  "operator not served beside " + what, server)
            check(closed_within(peer, CLOSE_WITHIN_S),
                  what + " not closed within %d s" % CLOSE_WITHIN_S, server)
            port = peer.getsockname()[1]
            peer.close()
            check(server.logged(":%d: TLS handshake" % port),
                  "no log line for " + what, server)
        check(server.logged("TLS handshake not done within its deadline"),
              "no deadline log line", server)


def check_pymodbus(server, certificates):
    """pymodbus's asyncio TLS client. Its blocking one reads a reply in two
    parts and waits for the second on the raw socket, where nothing more
    comes once TLS has decrypted the whole record: it times out on any
    server."""
    from pymodbus.client import AsyncModbusTlsClient
    from pymodbus.framer.socket_framer import ModbusSocketFramer

    async def session(name, value):
        """(the reply to writing value, the word read back) as name."""
        client = AsyncModbusTlsClient(
            "127.0.0.1", port=server.port, framer=ModbusSocketFramer,
            sslctx=client_context(certificates, name),
            server_hostname="127.0.0.1", timeout=5)
        await client.connect()
        try:
            written = await client.write_register(20, value, slave=1)
            read = await client.read_holding_registers(20, 1, slave=1)
            check(not read.isError(), "pymodbus %s's read: %r" % (name, read),
                  server)
            return written, read.registers
        finally:
            await client.close()

    written, registers = asyncio.run(session("operator", 7))
    check(not written.isError() and registers == [7],
          "pymodbus operator: %r, %r" % (written, registers), server)
    written, registers = asyncio.run(session("viewer", 8))
    check(written.isError() and written.exception_code == ILLEGAL_FUNCTION
          and registers == [7],
          "pymodbus viewer: %r, %r" % (written, registers), server)


def check_no_key_in_log(server, certificates):
    with open(certificates.server_key) as key_file:
        key_lines = [line.strip() for line in key_file
                     if line.strip() and not line.startswith("-----")]
    log = "".join(server.log)
    check(not any(line in log for line in key_lines),
          "the server's key is in the log", server)


def check_unauthenticated(mbhost, module, certificates):
    with ServeProcess(mbhost, module, "--tls-cert",
                      host_path(certificates.server), "--tls-key",
                      host_path(certificates.server_key)) as server:
        check(server.logged("clients are not authenticated"), "no warning",
              server)
        with secure_exchange(server, client_context(certificates)) as client:
            check(exception_of(client.ask(WRITES["FC 6"]), 6) == 0,
                  "unauthenticated client's write", server)
        check(server.logged("not authenticated, permissions read,write"),
              "no log line", server)


def usage_error(mbhost, module, *options):
    """serve's status and message with options."""
    return run_to_end(mbhost_command(mbhost, "--module", module, "serve",
                                     *options))


def check_usage_errors(mbhost, module, certificates):
    path = host_path
    tls = ["--tls-cert", path(certificates.server),
           "--tls-key", path(certificates.server_key)]
    ca = ["--tls-client-ca", path(certificates.ca)]
    missing = path(os.path.join(certificates.directory, "missing.pem"))
    cases = [
        (["--tls-cert", path(certificates.server)], "go together"),
        (tls + ["--role", "operator=read"], "--role needs --tls-client-ca"),
        (["--tls-client-ca", path(certificates.ca)], "needs --tls-cert"),
        (tls + ca + ["--role", "operator=everything"], "--role operator="),
        (tls + ca + ["--role", "a=read", "--role", "a=write"], "given twice"),
        (["--tls-cert", path(certificates.server), "--tls-key",
          path(certificates.client_key("viewer"))], "not the key of"),
        (["--tls-cert", missing, "--tls-key", path(certificates.server_key)],
         "--tls-cert " + missing),
        (tls + ["--tls-client-ca", path(certificates.server_key)],
         "--tls-client-ca"),
        # No --port: Modbus/TCP Security's port, in the error of an address
        # that this machine does not have.
        (tls + ["--bind", "203.0.113.1"], "203.0.113.1:802"),
    ]
    with ThreadPoolExecutor(len(cases)) as pool:
        results = list(pool.map(lambda case: usage_error(mbhost, module,
                                                         *case[0]), cases))
    for (options, expected), (status, message) in zip(cases, results):
        check(status != 0 and expected in message,
              "serve %s: status %d, %r" % (" ".join(options), status,
                                           message))


def main():
    mbhost, module = sys.argv[1:3]
    with tempfile.TemporaryDirectory() as directory:
        certificates = tls_certificates.make(directory)
        secure = tls_certificates.serve_options(
            certificates, host_path, "operator=read,write", "viewer=read")
        with ThreadPoolExecutor(2) as pool:
            others = [pool.submit(check_unauthenticated, mbhost, module,
                                  certificates),
                      pool.submit(check_usage_errors, mbhost, module,
                                  certificates)]
            with ServeProcess(mbhost, module, *secure) as server:
                check_roles(server, certificates)
                check_refused_clients(server, certificates)
                check_key_exchange_groups(server, certificates)
                check_hostile_handshakes(server, certificates)
                check_pymodbus(server, certificates)
            check_no_key_in_log(server, certificates)
            for other in others:
                other.result()
    print("tls: every check passed")


if __name__ == "__main__":
    main()
